// The JSON line writer.
#include "json/json.h"

#include <cstdio>
#include <cstring>

namespace {

void put(JsonLine& line, const char* text, size_t length) {
  if (line.overflow || length > kJsonLineSize - 1 - line.length) {
    line.overflow = true;
    return;
  }
  memcpy(line.text + line.length, text, length);
  line.length += length;
}

void put_text(JsonLine& line, const char* text) {
  put(line, text, strlen(text));
}

// Starts a member: the comma before it, if any, and its key.
void put_key(JsonLine& line, const char* key) {
  if (!line.first) put_text(line, ",");
  line.first = false;
  put_text(line, "\"");
  put_text(line, key);
  put_text(line, "\":");
}

// The code point of the UTF-8 sequence at bytes, of count bytes, or -1 when it is none: too
// short, not continued, longer than needed, a surrogate or past U+10FFFF. *count is its length.
int32_t code_point(const uint8_t* bytes, size_t left, size_t* count) {
  const uint8_t lead = bytes[0];
  *count = 1;
  if (lead < 0x80) return lead;
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || length > left) return -1;
  int32_t value = lead & (0x3F >> (length - 1));
  for (size_t i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return -1;
    value = value << 6 | (bytes[i] & 0x3F);
  }
  constexpr int32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};  // the least value of each length
  if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return -1;
  }
  *count = length;
  return value;
}

// Puts one UTF-16 unit as a \u escape.
void put_escape(JsonLine& line, int32_t unit) {
  char escape[8];
  snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit & 0xFFFF));
  put_text(line, escape);
}

// Puts UTF-8 as the characters of a JSON string: printable ASCII as it is, but for the quote and
// the backslash, and every other character as \u escapes, a pair of them past U+FFFF; a byte that
// is no UTF-8 as the replacement character, which only json_string can meet.
void put_string_body(JsonLine& line, const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length;) {
    size_t count;
    const int32_t value = code_point(bytes + i, length - i, &count);
    i += count;
    if (value < 0) {
      put_escape(line, 0xFFFD);
    } else if (value == '"' || value == '\\') {
      const char escape[] = {'\\', static_cast<char>(value)};
      put(line, escape, 2);
    } else if (value >= 0x20 && value < 0x7F) {
      const char plain = static_cast<char>(value);
      put(line, &plain, 1);
    } else if (value > 0xFFFF) {
      put_escape(line, 0xD800 + ((value - 0x10000) >> 10));
      put_escape(line, 0xDC00 + ((value - 0x10000) & 0x3FF));
    } else {
      put_escape(line, value);
    }
  }
}

void put_base64(JsonLine& line, const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < length; i += 3) {
    const size_t left = length - i;
    const uint32_t group = static_cast<uint32_t>(bytes[i]) << 16 |
                           (left > 1 ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0) |
                           (left > 2 ? bytes[i + 2] : 0);
    const char digits[] = {kDigits[group >> 18], kDigits[group >> 12 & 0x3F],
                           left > 1 ? kDigits[group >> 6 & 0x3F] : '=',
                           left > 2 ? kDigits[group & 0x3F] : '='};
    put(line, digits, 4);
  }
}

}  // namespace

bool is_valid_utf8(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length;) {
    size_t count;
    if (code_point(bytes + i, length - i, &count) < 0) return false;
    i += count;
  }
  return true;
}

void json_start(JsonLine& line) {
  line.length = 0;
  line.overflow = false;
  line.first = true;
  put_text(line, "{");
}

void json_open_object(JsonLine& line, const char* key) {
  put_key(line, key);
  put_text(line, "{");
  line.first = true;
}

void json_close_object(JsonLine& line) {
  put_text(line, "}");
  line.first = false;
}

void json_number(JsonLine& line, const char* key, int64_t value) {
  char number[24];
  snprintf(number, sizeof number, "%lld", static_cast<long long>(value));
  put_key(line, key);
  put_text(line, number);
}

void json_bool(JsonLine& line, const char* key, bool value) {
  put_key(line, key);
  put_text(line, value ? "true" : "false");
}

void json_string(JsonLine& line, const char* key, const char* text) {
  put_key(line, key);
  put_text(line, "\"");
  put_string_body(line, reinterpret_cast<const uint8_t*>(text), strlen(text));
  put_text(line, "\"");
}

void json_numbers(JsonLine& line, const char* key, const int64_t* values, size_t count) {
  put_key(line, key);
  put_text(line, "[");
  for (size_t i = 0; i < count; ++i) {
    char number[24];
    snprintf(number, sizeof number, "%s%lld", i == 0 ? "" : ",", static_cast<long long>(values[i]));
    put_text(line, number);
  }
  put_text(line, "]");
}

void json_bytes(JsonLine& line, const char* key, const uint8_t* bytes, size_t length) {
  json_open_object(line, key);
  const bool text = is_valid_utf8(bytes, length);
  put_key(line, text ? "text" : "bytes");
  put_text(line, "\"");
  if (text) {
    put_string_body(line, bytes, length);
  } else {
    put_base64(line, bytes, length);
  }
  put_text(line, "\"");
  json_close_object(line);
}

void json_end(JsonLine& line) {
  put_text(line, "}\n");
}
