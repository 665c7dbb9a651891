// The in-memory search, run by every kernel, against a plain byte-by-byte search.
#include "search/search.h"

#include <algorithm>
#include <random>
#include <vector>

#include "test/reference_model.h"
#include "test/support.h"

// Names the kernel in test names and failures. Argument-dependent lookup finds it only in the
// kernel type's namespace, so it stands outside the file's own.
void PrintTo(SearchKernel kernel, std::ostream* os);

namespace {

using Bytes = std::vector<uint8_t>;

// Whether a haystack byte matches a needle byte in every bit that open leaves closed: as it is,
// or without case as its upper-case form.
bool bits_match(uint8_t hay, uint8_t needle, uint8_t open, bool nocase) {
  for (int bit = 0; bit < 8; ++bit) {
    const int one = 1 << bit;
    if ((open & one) == 0 && (hay & one) != (needle & one)) {
      return nocase && bits_match(upper(hay), needle, open, false);
    }
  }
  return true;
}

// An empty mask stands for a needle without open bits.
size_t plain_search(const Bytes& hay, const Bytes& needle, const Bytes& mask, bool nocase) {
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() &&
           bits_match(hay[i + j], needle[j], mask.empty() ? 0 : mask[j], nocase)) {
      ++j;
    }
    if (j == needle.size()) return i;
  }
  return kNoHit;
}

const uint8_t* mask_or_null(const Bytes& mask) {
  return mask.empty() ? nullptr : mask.data();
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
 public:
  void SetUp() override {
    if (GetParam() > fastest_search_kernel()) {
      GTEST_SKIP() << "this processor has no " << kernel_name(GetParam()) << " unit";
    }
  }

  // The kernel must give the plain search's answer. The haystack is allocated to its exact size,
  // so that the sanitizer build catches a vector load that reaches past its end.
  void expect_agrees(const Bytes& hay, const Bytes& needle, bool nocase, const Bytes& mask = {}) {
    ASSERT_EQ(search_bytes_with(GetParam(), hay.data(), hay.size(), needle.data(),
                                mask_or_null(mask), needle.size(), nocase),
              plain_search(hay, needle, mask, nocase));
  }
};

// One random search of the agreement tests. Small alphabets make hits and near-misses frequent;
// letters and NULs exercise both cases, and the full byte range with a planted needle gives hits
// far into long haystacks. Odd rounds ignore case, and half of those upper-case the needle as the
// parser leaves it. With wildcards, the mask opens a quarter or half of the places, all but one,
// or all of them, each whole, by one half, or by random bits; the needle's own bits stay random
// there and it is planted with other bits there, so that a kernel that tests an open bit misses
// hits.
struct RandomSearch {
  Bytes hay, needle;
  bool nocase;
  Bytes mask;  // empty without wildcards
};

// The open bits of one place of a random mask: mostly the whole byte, often a half, now and then
// any bits.
uint8_t random_open(std::mt19937& random) {
  switch (random() % 6) {
    case 0: return 0xF0;
    case 1: return 0x0F;
    case 2: return static_cast<uint8_t>(random() | 1);
    default: return 0xFF;
  }
}

RandomSearch random_search(std::mt19937& random, int round, size_t hay_size, size_t needle_size,
                           bool wildcards) {
  static const Bytes alphabets[] = {{'a', 'b'}, {'a', 'A', 'b', 'B', 0}, {0, 0xff, 'z'}, {}};
  const Bytes& alphabet = alphabets[round % 4];
  RandomSearch r = {Bytes(random() % (round % 8 == 0 ? 400 : hay_size)),
                    Bytes(1 + random() % (round % 16 == 0 ? 40 : needle_size)),
                    round % 2 == 1,
                    {}};
  auto pick = [&] {
    return alphabet.empty() ? static_cast<uint8_t>(random()) : alphabet[random() % alphabet.size()];
  };
  for (uint8_t& c : r.hay) c = pick();
  for (uint8_t& c : r.needle) c = pick();
  if (round % 4 == 1) {
    for (uint8_t& c : r.needle) c = upper(c);
  }
  if (wildcards) {
    r.mask.assign(r.needle.size(), 0);
    const int density = round / 4 % 4;
    for (uint8_t& open : r.mask) {
      if (density == 3 || random() % (density == 0 ? 4 : 2) == 0) open = random_open(random);
    }
    if (density == 2) {
      for (uint8_t& open : r.mask) open = random_open(random);
      r.mask[random() % r.mask.size()] = 0;
    }
  }
  if (alphabet.empty() && r.hay.size() >= r.needle.size()) {
    size_t at = random() % (r.hay.size() - r.needle.size() + 1);
    for (size_t i = 0; i < r.needle.size(); ++i) {
      const uint8_t open = r.mask.empty() ? 0 : r.mask[i];
      r.hay[at + i] = static_cast<uint8_t>((r.needle[i] & ~open) | (random() & open));
    }
  }
  return r;
}

// Forty thousand random searches, each of which the kernel must answer as the plain search does.
void expect_random_searches_agree(EveryKernel* test, unsigned seed, size_t hay_size,
                                  size_t needle_size, bool wildcards) {
  std::mt19937 random(seed);
  for (int round = 0; round < 40000; ++round) {
    const RandomSearch r = random_search(random, round, hay_size, needle_size, wildcards);
    SCOPED_TRACE("round " + std::to_string(round));
    test->expect_agrees(r.hay, r.needle, r.nocase, r.mask);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST_P(EveryKernel, AgreesWithAPlainSearch) {
  expect_random_searches_agree(this, 7, 80, 6, false);
}

TEST_P(EveryKernel, AgreesWithAPlainSearchWithWildcards) {
  expect_random_searches_agree(this, 8, 100, 12, true);
}

TEST_P(EveryKernel, FindsTheFirstOfManyHitsAndOneAtTheVeryEnd) {
  Bytes hay(1000, 'x');
  const Bytes needle = {'X', 'Y', 0};
  hay[997] = 'x', hay[998] = 'Y', hay[999] = 0;
  expect_agrees(hay, needle, true);
  // The kernel's answer, which search_bytes, run by the fastest kernel, must give as well.
  auto search = [&](bool nocase) {
    const size_t hit = search_bytes_with(GetParam(), hay.data(), hay.size(), needle.data(), nullptr,
                                         needle.size(), nocase);
    EXPECT_EQ(search_bytes(hay.data(), hay.size(), needle.data(), nullptr, needle.size(), nocase),
              hit);
    return hit;
  };
  EXPECT_EQ(search(true), 997u);
  EXPECT_EQ(search(false), kNoHit);
  for (size_t i = 100; i < 1000; i += 64) hay[i] = 'X', hay[i + 1] = 'y', hay[i + 2] = 0;
  EXPECT_EQ(search(true), 100u);
}

struct WildcardCase {
  const char* name;
  Bytes needle;
  std::string wildcards;  // w at each wildcard place, h where the high half is open, l where the
                          // low one is, b where all bits but the highest are, - elsewhere
  Bytes hay;
  bool nocase;
  size_t hit;
};

TEST_P(EveryKernel, WildcardsMatchAnyByte) {
  Bytes far(1000, 'x');
  const Bytes call = {0xe8, 0x80, 0x80, 0x80, 0x80, 0x85, 0xc0};
  std::copy(call.begin(), call.end(), far.end() - 7);
  far[994] = 0x12, far[995] = 0x00, far[996] = 0xff, far[997] = 0xe8;
  const WildcardCase cases[] = {
      {"the rarest byte is a wildcard's, which is not tested",
       {0x80, 'a', 'a'},
       "w--",
       {'z', 'a', 'a'},
       false,
       0},
      {"a wildcard at the end", {'a', 'b', 0x80}, "--w", {'a', 'b', 'a', 'b', 'c'}, false, 0},
      {"a wildcard at the end needs a byte there",
       {'a', 'b', 0x80},
       "--w",
       {'x', 'a', 'b'},
       false,
       kNoHit},
      {"only wildcards match at once", {0, 0, 0}, "www", {'a', 'b', 'c'}, false, 0},
      {"only wildcards need as many bytes", {0, 0, 0}, "www", {'a', 'b'}, false, kNoHit},
      {"one fixed byte", {0, 'Z', 0}, "w-w", {'Z', 'a', 'Z', 'b'}, false, 1},
      {"one fixed letter without case", {0, 'Z', 0}, "w-w", {'z', 'a', 'z', 'b'}, true, 1},
      {"the other places follow the case rule",
       {'A', 0, 'C'},
       "-w-",
       {'x', 'a', 'q', 'c'},
       true,
       1},
      {"an escaped lower-case letter matches only itself",
       {'a', 0, 'C'},
       "-w-",
       {'A', 'q', 'c', 'a', 'q', 'c'},
       true,
       3},
      {"a signature at the very end of a long haystack",
       {0xe8, 0, 0, 0, 0, 0x85, 0xc0},
       "-wwww--",
       far,
       false,
       993},
      {"a half byte needs its other half", {0x40}, "l", {0x34, 0x5f, 0x4f}, false, 2},
      {"half bytes alone are each compared",
       {0x40, 0x05},
       "lh",
       {0x41, 0x16, 0x4a, 0x35},
       false,
       2},
      {"a half byte beside fixed ones",
       {'a', 0x30, 'c'},
       "-h-",
       {'a', '0', 'c', 'a', 0x39, 'c'},
       false,
       0},
      {"a half byte's closed half is tested",
       {'a', 0x30, 'c'},
       "-l-",
       {'a', 0x29, 'c'},
       false,
       kNoHit},
      {"without case a letter's upper-case form matches a half", {0x40}, "l", {'o'}, true, 0},
      {"a bit mask tests only its bits", {0x80, 'q'}, "b-", {0x7f, 'q', 0x81, 'q'}, false, 2},
  };
  for (const WildcardCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes mask;
    for (char flag : c.wildcards) {
      mask.push_back(flag == 'w'   ? 0xFF
                     : flag == 'h' ? 0xF0
                     : flag == 'l' ? 0x0F
                     : flag == 'b' ? 0x7F
                                   : 0);
    }
    EXPECT_EQ(search_bytes_with(GetParam(), c.hay.data(), c.hay.size(), c.needle.data(),
                                mask.data(), c.needle.size(), c.nocase),
              c.hit);
  }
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
