// Number readers of the command language.
#include "command/numbers.h"

#include "common/ascii.h"

int digit_value(int base, char c) {
  int value = base;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

namespace {

bool has_hex_prefix(const char* p) {
  return p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
}

}  // namespace

int read_base0_number(const char* text, int64_t* value) {
  const char* p = text;
  while (is_ascii_space(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  int base = 10;
  if (has_hex_prefix(p)) {
    if (digit_value(16, p[2]) < 0) return 0;
    base = 16;
    p += 2;
  } else if (*p == '0') {
    base = 8;
  }
  // The magnitude is gathered as unsigned so that the most negative value fits too.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  const char* digits = p;
  for (int d; (d = digit_value(base, *p)) >= 0; ++p) {
    if (magnitude > (limit - d) / base) return -1;
    magnitude = magnitude * base + d;
  }
  if (p == digits) return 0;
  *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return static_cast<int>(p - text);
}

int read_scanf_number(const char* text, int base, int width, long* value) {
  const char* p = text;
  while (is_ascii_space(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') {
    ++p;
    --width;
  }
  if (base == 16 && has_hex_prefix(p)) p += 2;
  long magnitude = 0;
  int digits = 0;
  for (int d; digits < width && (d = digit_value(base, *p)) >= 0; ++p, ++digits) {
    magnitude = magnitude * base + d;
  }
  if (digits == 0) return 0;
  *value = negative ? -magnitude : magnitude;
  return static_cast<int>(p - text);
}
