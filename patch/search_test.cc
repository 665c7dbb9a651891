// The in-memory search, run by every kernel, against a plain byte-by-byte search.
#include "patch/search.h"

#include <random>
#include <vector>

#include "test/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint8_t upper(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
}

size_t plain_search(const Bytes& hay, const Bytes& needle, bool nocase) {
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

const SearchKernel kKernels[] = {SearchKernel::portable, SearchKernel::sse2, SearchKernel::avx2};

// Every kernel must give the plain search's answer. The haystack is allocated to its exact size,
// so that the sanitizer build catches a vector load that reaches past its end.
void expect_all_kernels_agree(const Bytes& hay, const Bytes& needle, bool nocase, int round) {
  const size_t expected = plain_search(hay, needle, nocase);
  for (SearchKernel kernel : kKernels) {
    ASSERT_EQ(
        search_bytes_with(kernel, hay.data(), hay.size(), needle.data(), needle.size(), nocase),
        expected)
        << "round " << round << " kernel " << static_cast<int>(kernel);
  }
}

TEST(SearchBytes, EveryKernelAgreesWithAPlainSearch) {
  std::mt19937 random(7);
  // Small alphabets make hits and near-misses frequent; letters and NULs exercise both cases,
  // and the full byte range with a planted needle gives hits far into long haystacks.
  const Bytes alphabets[] = {{'a', 'b'}, {'a', 'A', 'b', 'B', 0}, {0, 0xff, 'z'}, {}};
  for (int round = 0; round < 40000; ++round) {
    const Bytes& alphabet = alphabets[round % 4];
    Bytes hay(random() % (round % 8 == 0 ? 400 : 80));
    Bytes needle(1 + random() % (round % 16 == 0 ? 40 : 6));
    auto pick = [&] {
      return alphabet.empty() ? static_cast<uint8_t>(random())
                              : alphabet[random() % alphabet.size()];
    };
    for (uint8_t& c : hay) c = pick();
    for (uint8_t& c : needle) c = pick();
    // Half of the case-insensitive needles are upper-cased as the parser leaves them.
    bool nocase = round % 2 == 1;
    if (round % 4 == 1) {
      for (uint8_t& c : needle) c = upper(c);
    }
    if (alphabet.empty() && hay.size() >= needle.size()) {
      size_t at = random() % (hay.size() - needle.size() + 1);
      for (size_t i = 0; i < needle.size(); ++i) hay[at + i] = needle[i];
    }
    expect_all_kernels_agree(hay, needle, nocase, round);
  }
}

TEST(SearchBytes, FindsTheFirstOfManyHitsAndOneAtTheVeryEnd) {
  Bytes hay(1000, 'x');
  const Bytes needle = {'X', 'Y', 0};
  hay[997] = 'x', hay[998] = 'Y', hay[999] = 0;
  expect_all_kernels_agree(hay, needle, true, 0);
  EXPECT_EQ(search_bytes(hay.data(), hay.size(), needle.data(), needle.size(), true), 997u);
  EXPECT_EQ(search_bytes(hay.data(), hay.size(), needle.data(), needle.size(), false), kNoHit);
  for (size_t i = 100; i < 1000; i += 64) hay[i] = 'X', hay[i + 1] = 'y', hay[i + 2] = 0;
  EXPECT_EQ(search_bytes(hay.data(), hay.size(), needle.data(), needle.size(), true), 100u);
}

}  // namespace
