// The in-memory search against a plain byte-by-byte search, on random data and needles.
#include "patch/search.h"

#include <random>
#include <string>
#include <vector>

#include "test/support.h"

namespace {

uint8_t upper(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
}

size_t plain_search(const std::basic_string<uint8_t>& hay, const std::basic_string<uint8_t>& needle,
                    bool nocase) {
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() &&
           (hay[i + j] == needle[j] || (nocase && upper(hay[i + j]) == needle[j]))) {
      ++j;
    }
    if (j == needle.size()) return i;
  }
  return kNoHit;
}

TEST(SearchBytes, AgreesWithAPlainSearch) {
  std::mt19937 random(7);
  // Small alphabets make hits and near-misses frequent; letters and NULs exercise both cases.
  const std::vector<uint8_t> alphabets[] = {{'a', 'b'}, {'a', 'A', 'b', 'B', 0}, {0, 0xff, 'z'}};
  for (int round = 0; round < 20000; ++round) {
    const std::vector<uint8_t>& alphabet = alphabets[round % 3];
    std::basic_string<uint8_t> hay(random() % 64, 0);
    std::basic_string<uint8_t> needle(1 + random() % 6, 0);
    for (uint8_t& c : hay) c = alphabet[random() % alphabet.size()];
    for (uint8_t& c : needle) c = alphabet[random() % alphabet.size()];
    // Half of the case-insensitive needles are upper-cased as the parser leaves them.
    bool nocase = round % 2 == 1;
    if (round % 4 == 1) {
      for (uint8_t& c : needle) c = upper(c);
    }
    ASSERT_EQ(search_bytes(hay.data(), hay.size(), needle.data(), needle.size(), nocase),
              plain_search(hay, needle, nocase))
        << "round " << round;
  }
}

}  // namespace
