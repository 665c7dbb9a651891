// Character classes of the command language and the matchers, fixed to ASCII whatever the locale.
#pragma once

#include <cstdint>

// Whether c is a blank, a tab, a line break, a vertical tab, a form feed or a carriage return.
constexpr bool is_ascii_space(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whether c is one of the digits 0 to 9.
constexpr bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}

// Whether c is one of the letters A to Z.
constexpr bool is_ascii_upper(int c) {
  return c >= 'A' && c <= 'Z';
}

// c with a to z made upper case; every other byte unchanged.
constexpr uint8_t ascii_upper(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

// c with A to Z made lower case; every other byte unchanged.
constexpr uint8_t ascii_lower(uint8_t c) {
  return is_ascii_upper(c) ? static_cast<uint8_t>(c - 'A' + 'a') : c;
}
