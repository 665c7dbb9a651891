// Names and texts from outside the program made safe to print: a target name, a command-file
// name or a piece of a command text, shown in a message or a report line, can neither act on the
// terminal nor break the line it stands in.
#pragma once

#include <cstddef>

#include "common/common.h"

// Room for one shown text with its NUL: the longest name the platform accepts with every byte
// written as \xNN, and a mark that a longer text was cut.
constexpr size_t kPrintableSize = 4 * kNameSize + 4;

// A text as it may be printed, NUL-terminated, in the caller's own storage: a temporary of the
// call lives until the end of the statement that prints it, and no two calls, on any thread,
// share a buffer.
struct Shown {
  char text[kPrintableSize];
};

// Chooses whether bytes 0x80 and above may reach the output as they are: in a UTF-8 locale
// those that form a printable character do; in any other locale none does. UTF-8 until set.
void set_printable_utf8(bool utf8);

// The NUL-terminated text as it may be printed: each control byte (0x00 to 0x1F and 0x7F) in
// the escape notation of the command language (\a \b \t \n \v \f \r, else \xNN), and each byte of
// 0x80 and above that may not reach the output as it is as \xNN; all other bytes as they are. A
// text whose shown form does not fit kPrintableSize ends in "...".
[[nodiscard]] Shown printable(const char* text);

// The same for length bytes, which may hold NUL bytes.
[[nodiscard]] Shown printable_bytes(const char* bytes, size_t length);
