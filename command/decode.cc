// Decoding of a text from escape notation into bytes, in place.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "command/command.h"
#include "command/numbers.h"
#include "common/ascii.h"
#include "common/common.h"
#include "common/errors.h"
#include "common/printable.h"
#include "platform/platform.h"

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
// the text's own bytes as printable() shows them, then, when standard error is a terminal, the
// end mark's BEL bytes as they are, which ring its bell on purpose; in a log or a pipe they would
// stand as bytes.
[[noreturn]] void fail_decoding(const char* message, const char* from) {
  const size_t text_left = strlen(from) - kEndMarkLength;
  fail(ExitCode::syntax_error, "%s: %s%s", message, printable_bytes(from, text_left).text,
       platform_error_is_terminal() ? kEndMarkText : "");
}

// Where decoded bytes go: over the start of the text itself, each with its mask, the bits that
// the text leaves open (any bit of the file there matches, or is kept).
struct Output {
  char* bytes;    // the next byte's place
  uint8_t* mask;  // the next byte's mask

  void put(long value) {
    put_masked(value, 0);
  }
  // An open bit of a byte is 0, which no search or patch reads.
  void put_masked(long value, uint8_t open) {
    *bytes++ = static_cast<char>(value & ~open);
    *mask++ = open;
  }
  // A wildcard, or a kept byte, has no value of its own.
  void put_wildcard() {
    put_masked(0, 0xFF);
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

// A signature, \p{...}, as signature makers and debuggers write one, being read: the working copy
// it lies in, for the columns of its messages, and where its bytes go.
struct Signature {
  const char* copy;  // the working copy, whose first character is at column
  int column;        // the column of that character in the command
  Output* out;
  int bytes;  // bytes put out by its code so far
};

// Ends the program with a message on a piece of the signature: the piece, length characters from
// at, its column, and what is wrong with it.
[[noreturn]] void fail_signature(const Signature& sig, const char* at, size_t length,
                                 const char* what) {
  fail(ExitCode::syntax_error, "Error in \\p escape sequence: %s at column %d %s",
       printable_bytes(at, length).text, sig.column + static_cast<int>(at - sig.copy), what);
}

// Whether c separates the tokens of a signature: a blank, or a comma as in a C array.
bool separates(char c) {
  return is_ascii_space(c) || c == ',';
}

// Where the token that starts at p ends: at a separator, the mask's "/", the closing brace or the
// end mark.
const char* token_end(const char* p) {
  while (!separates(*p) && *p != '/' && *p != '}' && *p != kEndMark) ++p;
  return p;
}

// Reads one pair of a token from p, before end: two hexadecimal digits, "??" or "..", or a digit
// beside a "?" for one open half; two digits may take a bit mask, "&" and two digits, whose 0 bits
// are open. Returns where the pair ends.
const char* read_pair(const Signature& sig, const char* token, const char* p, const char* end) {
  if (end - p < 2) {
    fail_signature(sig, token, end - token, "ends in half a byte: a byte is two digits");
  }
  if (p[0] == '.' && p[1] == '.') {
    sig.out->put_wildcard();
    return p + 2;
  }
  const int high = digit_value(16, p[0]), low = digit_value(16, p[1]);
  if ((high < 0 && p[0] != '?') || (low < 0 && p[1] != '?')) {
    fail_signature(sig, p, 2, "is no byte: write hh, ??, h? or ?h");
  }
  const uint8_t open = (high < 0 ? 0xF0 : 0) | (low < 0 ? 0x0F : 0);
  const long value = (high < 0 ? 0 : high << 4) | (low < 0 ? 0 : low);
  if (end - p < 3 || p[2] != '&') {
    sig.out->put_masked(value, open);
    return p + 2;
  }
  const int mask_high = end - p >= 5 ? digit_value(16, p[3]) : -1;
  const int mask_low = end - p >= 5 ? digit_value(16, p[4]) : -1;
  if (open != 0 || mask_high < 0 || mask_low < 0) {
    fail_signature(sig, p, std::min<ptrdiff_t>(end - p, 5),
                   "is no byte under a bit mask: write hh&mm");
  }
  sig.out->put_masked(value, static_cast<uint8_t>(~(mask_high << 4 | mask_low)));
  return p + 5;
}

// Reads the code of a token from p to end: a lone "?" for a wildcard, or pairs, each after an
// optional \x or 0x as C writes bytes.
void read_token(Signature& sig, const char* p, const char* end) {
  if (end - p == 1 && *p == '?') {
    sig.out->put_wildcard();
    ++sig.bytes;
    return;
  }
  const char* token = p;
  while (p < end) {
    if (end - p > 2 && (p[0] == '\\' || p[0] == '0') && (p[1] == 'x' || p[1] == 'X')) p += 2;
    p = read_pair(sig, token, p, end);
    ++sig.bytes;
  }
}

// Reads the mask after the code's "/" from p, one place per byte of the code: x for a byte as
// the code gives it, ? for a wildcard, which opens the byte the code put out there. Returns where
// the mask ends, at the closing brace or the end mark.
const char* read_mask(Signature& sig, const char* slash) {
  const char* p = slash + 1;
  while (separates(*p)) ++p;
  const char* mask = p;
  const char* end = token_end(p);
  uint8_t* first = sig.out->mask - sig.bytes;
  char* first_byte = sig.out->bytes - sig.bytes;
  for (; p < end; ++p) {
    const int place = static_cast<int>(p - mask);
    if (*p != 'x' && *p != 'X' && *p != '?') {
      fail_signature(sig, p, 1, "is no place of a mask: write x or ?");
    }
    if (place < sig.bytes && *p == '?') {
      first[place] = 0xFF;
      first_byte[place] = '\0';
    }
  }
  if (end - mask != sig.bytes) {
    char what[64];
    snprintf(what, sizeof what, "is %d long where the code is %d", static_cast<int>(end - mask),
             sig.bytes);
    fail_signature(sig, mask, end - mask, what);
  }
  while (separates(*p)) ++p;
  if (*p != '}' && *p != kEndMark) {
    fail_signature(sig, p, token_end(p + 1) - p, "follows the mask, which ends the signature");
  }
  return p;
}

// Decodes a signature from its "{" on, at brace, up to its closing "}": tokens apart, and after
// a "/" a mask for the code before it. Returns where the walk goes on, after the "}".
const char* decode_signature(const char* copy, int column, const char* brace, Output* out) {
  Signature sig = {copy, column, out, 0};
  const char* p = brace + 1;
  for (;;) {
    while (separates(*p)) ++p;
    if (*p == '}') return p + 1;
    if (*p == kEndMark) fail_signature(sig, brace - 2, 3, "has no closing }");
    if (*p == '/') {
      p = read_mask(sig, p);
      continue;
    }
    const char* end = token_end(p);
    read_token(sig, p, end);
    p = end;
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

int16_t decode_text(char* text, uint8_t* mask, int column) {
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
    } else if (letter == 'p') {
      if (p[1] != '{') {
        fail_signature({working_copy, column, &out, 0}, escape, 2, "is not followed by {");
      }
      p = decode_signature(working_copy, column, p + 1, &out);
    } else {
      used = read_scanf_number(p, 8, 3, &value);
      if (used == 0) fail_decoding("Unknown escape sequence", escape);
      out.put(value);
      p += used;
    }
  }
  return static_cast<int16_t>(out.bytes - text);
}

bool text_closes(TextScan* scan, char c) {
  switch (*scan) {
    case TextScan::escaped:
      *scan = c == 'p' || c == 'P' ? TextScan::signature_next : TextScan::plain;
      return false;
    case TextScan::signature:
      if (c == '}') *scan = TextScan::plain;
      return false;
    case TextScan::signature_next:
      if (c == '{') {
        *scan = TextScan::signature;
        return false;
      }
      break;
    case TextScan::plain: break;
  }
  *scan = c == '\\' ? TextScan::escaped : TextScan::plain;
  return c == '?';
}
