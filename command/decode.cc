// Decoding of a text from escape notation into bytes, in place.
#include <cstring>

#include "command/command.h"
#include "command/numbers.h"
#include "common/ascii.h"
#include "common/common.h"
#include "common/errors.h"
#include "common/printable.h"

namespace {

// The decoder's working copy: the longest text a command holds, four BEL end marks and a NUL.
constexpr int kDecodeCopySize = 1030;
constexpr char kEndMarkText[] = "\a\a\a\a";  // follows the text in the working copy
constexpr int kEndMarkLength = sizeof kEndMarkText - 1;
constexpr char kEndMark = kEndMarkText[0];

// The working copy: the text, its end mark and a NUL, so that number reading stops at the mark.
char working_copy[kDecodeCopySize];

// The byte of a one-letter escape, or -1 when the letter is not one of them.
int simple_escape(char letter) {
  switch (letter) {
    case 'a': return 0x07;
    case 'b': return 0x08;
    case 'f': return 0x0C;
    case 'n': return 0x0A;
    case 'r': return 0x0D;
    case 't': return 0x09;
    case 'v': return 0x0B;
    case '\\': return 0x5C;
    case '?': return 0x3F;
    case '\'': return 0x27;
    case '"': return 0x22;
    default: return -1;
  }
}

// Ends the program with the message, ": " and the working copy from `from` to its end:
// the text's own bytes as printable() shows them, then the end mark's BEL bytes as they are,
// which ring the terminal's bell on purpose.
[[noreturn]] void fail_decoding(const char* message, const char* from) {
  const size_t text_left = strlen(from) - kEndMarkLength;
  fail(ExitCode::syntax_error, "%s: %s%s", message, printable_bytes(from, text_left), kEndMarkText);
}

// Decodes the pairs of hexadecimal digits after \h up to the end mark.
char* decode_hex_pairs(const char* p, char* out) {
  while (*p != kEndMark) {
    long value = 0;
    if (read_scanf_number(p, 16, 2, &value) != 2) {
      fail_decoding("Error in \\h escape sequence", p);
    }
    *out++ = static_cast<char>(value);
    p += 2;
  }
  return out;
}

}  // namespace

int16_t decode_text(char* text) {
  size_t length = strlen(text);
  if (length + kEndMarkLength + 1 > sizeof working_copy) {
    fail(ExitCode::syntax_error, "text longer than %d characters", kCommandTextSize - 1);
  }
  memcpy(working_copy, text, length);
  memcpy(working_copy + length, kEndMarkText, kEndMarkLength);
  working_copy[length + kEndMarkLength] = '\0';

  char* out = text;
  for (const char* p = working_copy; *p != kEndMark;) {
    if (*p != '\\') {
      *out++ = *p++;
      continue;
    }
    const char* escape = p++;
    const char letter = static_cast<char>(ascii_lower(static_cast<uint8_t>(*p)));
    long value = 0;
    int used = 0;
    if (int byte = simple_escape(letter); byte >= 0) {
      *out++ = static_cast<char>(byte);
      ++p;
    } else if (letter == 'x') {
      used = read_scanf_number(p + 1, 16, 2, &value);
      if (used == 0) fail_decoding("Error in \\x escape sequence", escape);
      *out++ = static_cast<char>(value);
      p += 1 + used;
    } else if (letter == 'w') {
      used = read_scanf_number(p + 1, 16, 4, &value);
      if (used == 0) fail_decoding("Error in \\w escape sequence", escape);
      *out++ = static_cast<char>(value);
      *out++ = static_cast<char>(value >> 8);
      p += 1 + used;
    } else if (letter == 'h') {
      out = decode_hex_pairs(p + 1, out);
      break;
    } else {
      used = read_scanf_number(p, 8, 3, &value);
      if (used == 0) fail_decoding("Unknown escape sequence", escape);
      *out++ = static_cast<char>(value);
      p += used;
    }
  }
  return static_cast<int16_t>(out - text);
}
