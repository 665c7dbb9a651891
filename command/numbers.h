// Number readers of the command language, with exactly defined rules whatever the C library does.
#pragma once

#include <cstdint>

// The value of a digit in the given base (up to 16, either case), or -1.
[[nodiscard]] int digit_value(int base, char c);

// Reads a number as strtol does in base 0: white space, a sign, then hexadecimal after 0x, octal
// after 0, else decimal. Returns the characters used: 0 when there is no number (also for a 0x
// that no hexadecimal digit follows), -1 when the number does not fit 64 bits.
int read_base0_number(const char* text, int64_t* value);

// Reads a number as scanf's "%Nx" (base 16) or "%No" (base 8) with width N does: white space, a
// sign that counts against the width, for base 16 a 0x prefix that does not, then digits.
// Returns the characters used, 0 when no digit was read.
int read_scanf_number(const char* text, int base, int width, long* value);
