// Test support: pieces of expected dump rows.
#pragma once

#include <string>

// The filler of n missing bytes in the hex area.
inline std::string hex_filler(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "∙∙ ";
  return s;
}

// The filler of n missing bytes in the character area.
inline std::string character_filler(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "∙";
  return s;
}
