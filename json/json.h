// JSON lines for programs: one object a line, written into a fixed buffer and then out at once.
// Bytes that may be anything, a file's name or its bytes, are carried as {"text": ...} when they
// are valid UTF-8 and as {"bytes": ...} in base64 otherwise, so that two different byte strings
// never read alike. Every character outside printable ASCII is written as a \u escape, so that a
// line is ASCII and safe on any terminal.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for one line: the longest it is written with, and the writer stops adding to a full one
// rather than run past it (json_overflowed says so).
constexpr size_t kJsonLineSize = 64 * 1024;

// One object being written, possibly with objects inside it.
struct JsonLine {
  char text[kJsonLineSize];
  size_t length;
  bool first;     // no member yet in the innermost open object or array
  bool overflow;  // something did not fit
};

// Starts the line with its outer object.
void json_start(JsonLine& line);

// Adds a member whose value is an object, which the following members go into until
// json_close_object.
void json_open_object(JsonLine& line, const char* key);
void json_close_object(JsonLine& line);

// Adds a member whose value is a number, a true or false, or a string of the program's own text.
void json_number(JsonLine& line, const char* key, int64_t value);
void json_bool(JsonLine& line, const char* key, bool value);
void json_string(JsonLine& line, const char* key, const char* text);

// Adds a member whose value is an array of count numbers.
void json_numbers(JsonLine& line, const char* key, const int64_t* values, size_t count);

// Adds a member whose value carries length bytes: {"text": "..."} when they are valid UTF-8, else
// {"bytes": "..."} with them in base64.
void json_bytes(JsonLine& line, const char* key, const uint8_t* bytes, size_t length);

// Ends the outer object and the line with a newline.
void json_end(JsonLine& line);

// Whether the bytes are valid UTF-8: shortest forms of the code points up to U+10FFFF, without
// the surrogates.
[[nodiscard]] bool is_valid_utf8(const uint8_t* bytes, size_t length);
