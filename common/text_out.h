// Building the program's own lines in fixed buffers: texts and bytes in hexadecimal.
#pragma once

#include <cstdint>

// The lower-case hexadecimal digit of a value from 0 to 15.
constexpr char hex_digit(int value) {
  return "0123456789abcdef"[value & 0x0F];
}

// Writes the byte as two lower-case hexadecimal digits at out; returns where they end.
inline char* put_hex_pair(char* out, uint8_t byte) {
  out[0] = hex_digit(byte >> 4);
  out[1] = hex_digit(byte);
  return out + 2;
}

// Copies the NUL-terminated text to out without its NUL; returns where it ends.
inline char* put_text(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

// Writes the bytes as pairs of lower-case hexadecimal digits with a blank between each two;
// returns where they end.
inline char* put_hex_bytes(char* out, const uint8_t* bytes, int length) {
  for (int i = 0; i < length; ++i) {
    if (i > 0) *out++ = ' ';
    out = put_hex_pair(out, bytes[i]);
  }
  return out;
}
