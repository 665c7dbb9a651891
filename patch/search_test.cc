// The in-memory search, run by every kernel, against a plain byte-by-byte search.
#include "patch/search.h"

#include <random>
#include <vector>

#include "test/reference_model.h"
#include "test/support.h"

// Names the kernel in test names and failures. Argument-dependent lookup finds it only in the
// kernel type's namespace, so it stands outside the file's own.
void PrintTo(SearchKernel kernel, std::ostream* os);

namespace {

using Bytes = std::vector<uint8_t>;

size_t plain_search(const Bytes& hay, const Bytes& needle, bool nocase) {
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() && byte_matches(hay[i + j], needle[j], nocase)) ++j;
    if (j == needle.size()) return i;
  }
  return kNoHit;
}

const char* kernel_name(SearchKernel kernel) {
  switch (kernel) {
    case SearchKernel::portable: return "portable";
    case SearchKernel::sse2: return "sse2";
    case SearchKernel::avx2: return "avx2";
  }
  return "unknown";
}

// Each test runs once per kernel; a kernel this processor lacks is skipped, since the search
// would quietly run a narrower one in its place.
class EveryKernel : public testing::TestWithParam<SearchKernel> {
 protected:
  void SetUp() override {
    if (GetParam() > fastest_search_kernel()) {
      GTEST_SKIP() << "this processor has no " << kernel_name(GetParam()) << " unit";
    }
  }

  // The kernel must give the plain search's answer. The haystack is allocated to its exact size,
  // so that the sanitizer build catches a vector load that reaches past its end.
  void expect_agrees(const Bytes& hay, const Bytes& needle, bool nocase) {
    ASSERT_EQ(
        search_bytes_with(GetParam(), hay.data(), hay.size(), needle.data(), needle.size(), nocase),
        plain_search(hay, needle, nocase));
  }
};

TEST_P(EveryKernel, AgreesWithAPlainSearch) {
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
    SCOPED_TRACE("round " + std::to_string(round));
    expect_agrees(hay, needle, nocase);
    if (HasFatalFailure()) return;
  }
}

TEST_P(EveryKernel, FindsTheFirstOfManyHitsAndOneAtTheVeryEnd) {
  Bytes hay(1000, 'x');
  const Bytes needle = {'X', 'Y', 0};
  hay[997] = 'x', hay[998] = 'Y', hay[999] = 0;
  expect_agrees(hay, needle, true);
  // The kernel's answer, which search_bytes, run by the fastest kernel, must give as well.
  auto search = [&](bool nocase) {
    const size_t hit =
        search_bytes_with(GetParam(), hay.data(), hay.size(), needle.data(), needle.size(), nocase);
    EXPECT_EQ(search_bytes(hay.data(), hay.size(), needle.data(), needle.size(), nocase), hit);
    return hit;
  };
  EXPECT_EQ(search(true), 997u);
  EXPECT_EQ(search(false), kNoHit);
  for (size_t i = 100; i < 1000; i += 64) hay[i] = 'X', hay[i + 1] = 'y', hay[i + 2] = 0;
  EXPECT_EQ(search(true), 100u);
}

INSTANTIATE_TEST_SUITE_P(SearchBytes, EveryKernel,
                         testing::Values(SearchKernel::portable, SearchKernel::sse2,
                                         SearchKernel::avx2),
                         [](const testing::TestParamInfo<SearchKernel>& kernel) {
                           return std::string(kernel_name(kernel.param));
                         });

}  // namespace

void PrintTo(SearchKernel kernel, std::ostream* os) {
  *os << kernel_name(kernel);
}
