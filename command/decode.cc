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
static_assert(kDecodeCopySize >= kCommandTextSize + kEndMarkLength);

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
  fail(ExitCode::syntax_error, "%s: %s%s", message, printable_bytes(from, text_left).text,
       kEndMarkText);
}

// Where decoded bytes go: over the start of the text itself, each with its wildcard flag.
struct Output {
  char* bytes;    // the next byte's place
  uint8_t* mask;  // the next byte's flag

  void put(long value) {
    *bytes++ = static_cast<char>(value);
    *mask++ = 0;
  }
  // A wildcard has no value of its own; its byte is 0, which no search or patch reads.
  void put_wildcard() {
    *bytes++ = '\0';
    *mask++ = 1;
  }
};

// Decodes the pairs after \h up to the end mark: two hexadecimal digits, or ".." for a wildcard.
void decode_hex_pairs(const char* p, Output* out) {
  while (*p != kEndMark) {
    long value = 0;
    if (p[0] == '.' && p[1] == '.') {
      out->put_wildcard();
    } else if (read_scanf_number(p, 16, 2, &value) == 2) {
      out->put(value);
    } else {
      fail_decoding("Error in \\h escape sequence", p);
    }
    p += 2;
  }
}

// Puts the text into the working copy, with its end mark and a NUL after it, so that number
// reading stops at the mark.
void make_working_copy(char* copy, const char* text, size_t length) {
  memcpy(copy, text, length);
  memcpy(copy + length, kEndMarkText, kEndMarkLength);
  copy[length + kEndMarkLength] = '\0';
}

}  // namespace

int16_t decode_text(char* text, uint8_t* mask) {
  size_t length = strlen(text);
  // A text never decodes to more bytes than it has characters, so the masks hold its flags.
  if (length > kCommandTextSize - 1) {
    fail(ExitCode::syntax_error, "text longer than %d characters", kCommandTextSize - 1);
  }
  char working_copy[kDecodeCopySize];
  make_working_copy(working_copy, text, length);

  Output out = {text, mask};
  for (const char* p = working_copy; *p != kEndMark;) {
    if (*p != '\\') {
      out.put(*p++);
      continue;
    }
    const char* escape = p++;
    const char letter = static_cast<char>(ascii_lower(static_cast<uint8_t>(*p)));
    long value = 0;
    int used = 0;
    if (int byte = simple_escape(letter); byte >= 0) {
      out.put(byte);
      ++p;
    } else if (letter == '.') {
      out.put_wildcard();
      ++p;
    } else if (letter == 'x') {
      used = read_scanf_number(p + 1, 16, 2, &value);
      if (used == 0) fail_decoding("Error in \\x escape sequence", escape);
      out.put(value);
      p += 1 + used;
    } else if (letter == 'w') {
      used = read_scanf_number(p + 1, 16, 4, &value);
      if (used == 0) fail_decoding("Error in \\w escape sequence", escape);
      out.put(value);
      out.put(value >> 8);
      p += 1 + used;
    } else if (letter == 'h') {
      decode_hex_pairs(p + 1, &out);
      break;
    } else {
      used = read_scanf_number(p, 8, 3, &value);
      if (used == 0) fail_decoding("Unknown escape sequence", escape);
      out.put(value);
      p += used;
    }
  }
  return static_cast<int16_t>(out.bytes - text);
}
