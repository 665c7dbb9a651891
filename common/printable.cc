// Names and texts made safe to print, into buffers of the callers'.
#include "common/printable.h"

#include <cstdint>
#include <cstring>

#include "common/text_out.h"

namespace {

static_assert(kPrintableSize >= 4 * (kNameSize - 1) + sizeof "...",
              "a name of any length the platform accepts is shown whole");

// Global, as the output it serves is the process's.
bool utf8_output = true;  // bytes 0x80 and above may form UTF-8

// The format and bidirectional control characters, first and last of each range: invisible, they
// reorder or hide the characters around them, so that a shown name could read as another.
constexpr uint32_t kInvisibleRanges[][2] = {
    {0x061C, 0x061C}, {0x200B, 0x200F}, {0x202A, 0x202E},
    {0x2060, 0x2064}, {0x2066, 0x2069}, {0xFEFF, 0xFEFF},
};

// The code point of a well-formed UTF-8 sequence of the given length.
uint32_t code_point(const uint8_t* bytes, size_t length) {
  static constexpr uint8_t kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  uint32_t point = bytes[0] & kLeadBits[length];
  for (size_t i = 1; i < length; ++i) point = point << 6 | (bytes[i] & 0x3F);
  return point;
}

bool is_invisible(uint32_t point) {
  for (const auto& range : kInvisibleRanges) {
    if (point >= range[0] && point <= range[1]) return true;
  }
  return false;
}

// The length of the UTF-8 sequence of one printable character at bytes, or 0 when the bytes
// there form none: a lone or misplaced byte, an overlong form, a surrogate, a code point beyond
// U+10FFFF, one of the controls U+0080 to U+009F, which terminals obey as they do 0x80-0x9F, or
// a format or bidirectional control character.
size_t printable_sequence(const uint8_t* bytes, size_t left) {
  const uint8_t lead = bytes[0];
  size_t length;
  uint8_t low = 0x80, high = 0xBF;  // the range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < length || bytes[1] < low || bytes[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (bytes[i] < 0x80 || bytes[i] > 0xBF) return 0;
  }
  return is_invisible(code_point(bytes, length)) ? 0 : length;
}

// The one-letter escape of a control byte, or 0 when it has none.
char letter_escape(uint8_t byte) {
  switch (byte) {
    case 0x07: return 'a';
    case 0x08: return 'b';
    case 0x09: return 't';
    case 0x0A: return 'n';
    case 0x0B: return 'v';
    case 0x0C: return 'f';
    case 0x0D: return 'r';
    default: return 0;
  }
}

// Writes the escape of one byte at out; returns the characters written.
size_t escape_byte(uint8_t byte, char* out) {
  out[0] = '\\';
  if (const char letter = letter_escape(byte); letter != 0) {
    out[1] = letter;
    return 2;
  }
  out[1] = 'x';
  put_hex_pair(out + 2, byte);
  return 4;
}

}  // namespace

void set_printable_utf8(bool utf8) {
  utf8_output = utf8;
}

Shown printable_bytes(const char* bytes, size_t length) {
  Shown result;
  char* shown = result.text;
  // Room is always kept for the cut mark and the NUL.
  constexpr size_t kRoom = kPrintableSize - sizeof "...";
  const auto* in = reinterpret_cast<const uint8_t*>(bytes);
  size_t used = 0;
  for (size_t i = 0; i < length;) {
    char piece[4];
    size_t piece_length;
    size_t taken = 1;
    if (in[i] >= 0x20 && in[i] < 0x7F) {
      piece[0] = static_cast<char>(in[i]);
      piece_length = 1;
    } else if (in[i] >= 0x80 && utf8_output &&
               (taken = printable_sequence(in + i, length - i)) > 0) {
      memcpy(piece, in + i, taken);
      piece_length = taken;
    } else {
      taken = 1;
      piece_length = escape_byte(in[i], piece);
    }
    if (used + piece_length > kRoom) {
      memcpy(shown + used, "...", 3);
      used += 3;
      break;
    }
    memcpy(shown + used, piece, piece_length);
    used += piece_length;
    i += taken;
  }
  shown[used] = '\0';
  return result;
}

Shown printable(const char* text) {
  return printable_bytes(text, strlen(text));
}
