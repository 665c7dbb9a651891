// The half-byte tables of many search texts' windows, against a plain look at every position.
#include "search/many.h"

#include <random>
#include <string>
#include <vector>

#include "search/search.h"
#include "test/support.h"

namespace {

// Texts of four to eight bytes over an alphabet, each with its window, four fixed bytes, at its
// start, as the pass takes the first such bytes of a text without wildcards.
struct Windows {
  std::vector<std::string> texts;
  std::vector<SearchPlan> plans;
  std::vector<int> windows;
};

Windows random_windows(std::mt19937& random, const std::string& alphabet, int count) {
  Windows made;
  for (int i = 0; i < count; ++i) {
    std::string text;
    for (int k = 4 + static_cast<int>(random() % 5); k > 0; --k) {
      text += alphabet[random() % alphabet.size()];
    }
    made.texts.push_back(text);
  }
  made.plans.resize(made.texts.size());
  for (size_t i = 0; i < made.texts.size(); ++i) {
    plan_search(&made.plans[i], fastest_search_kernel(),
                reinterpret_cast<const uint8_t*>(made.texts[i].data()), nullptr,
                made.texts[i].size(), false);
    made.windows.push_back(i % 7 == 0 ? -1 : 0);
  }
  return made;
}

std::string all_bytes() {
  std::string bytes;
  for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
  return bytes;
}

// Whatever the tables let pass, every position whose four bytes are a window's passes, in
// increasing order and below the end asked for, also when the room for them is small and the
// calls go on where the last one stopped; by the vector units and by plain code alike.
TEST(ManyWindows, EveryPositionThatHoldsAWindowPasses) {
  std::mt19937 random(20261230);
  for (const std::string& alphabet :
       {std::string("abcd"), std::string("ABCDEFGHJKLMNPRSTUVWXYZ"), all_bytes()}) {
    for (int round = 0; round < 30; ++round) {
      SCOPED_TRACE("alphabet of " + std::to_string(alphabet.size()) + ", round " +
                   std::to_string(round));
      const Windows made = random_windows(random, alphabet, 1 + static_cast<int>(random() % 300));
      std::string buffer;
      for (size_t n = random() % 3000; n > 0; --n) buffer += alphabet[random() % alphabet.size()];
      for (int k = 0; k < 20 && buffer.size() > 8; ++k) {
        const std::string& text = made.texts[random() % made.texts.size()];
        buffer.replace(random() % (buffer.size() - 8), 4, text.substr(0, 4));
      }
      // The end asked for is the buffer's last window, or one anywhere before it, which a window
      // laid there just reaches.
      const size_t last = buffer.size() < 4 ? 0 : buffer.size() - 3;
      const size_t to = round % 2 == 0 || last == 0 ? last : random() % last;
      if (to > 0) buffer.replace(to - 1, 4, made.texts[random() % made.texts.size()].substr(0, 4));
      const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
      std::vector<size_t> holding;
      for (size_t at = 0; at < to && at + 4 <= buffer.size(); ++at) {
        for (size_t i = 0; i < made.texts.size(); ++i) {
          if (made.windows[i] >= 0 && buffer.compare(at, 4, made.texts[i], 0, 4) == 0) {
            holding.push_back(at);
            break;
          }
        }
      }
      ManyPlan plan;
      plan_many(&plan, made.plans.data(), made.windows.data(), static_cast<int>(made.plans.size()));
      for (const bool vector : {plan.vector, false}) {
        SCOPED_TRACE(vector ? "vector units" : "plain code");
        plan.vector = vector;
        std::vector<size_t> passed;
        uint32_t found[7];
        for (size_t from = 0; from < to;) {
          const size_t count = many_candidates(plan, bytes, buffer.size(), &from, to, found, 7);
          for (size_t i = 0; i < count; ++i) passed.push_back(found[i]);
          ASSERT_TRUE(count > 0 || from == to);
        }
        for (size_t i = 1; i < passed.size(); ++i) ASSERT_LT(passed[i - 1], passed[i]);
        if (!passed.empty()) {
          ASSERT_LT(passed.back(), to);
        }
        for (size_t at : holding) {
          EXPECT_TRUE(std::binary_search(passed.begin(), passed.end(), at)) << "position " << at;
        }
      }
    }
  }
}

// The tables are worth their pass where they hand on few positions: for many windows of a few
// letters, not for as many of every byte, whose halves fill the tables.
TEST(ManyWindows, TheTablesAreUsedWhereTheyPassFew) {
  std::mt19937 random(20261231);
  ManyPlan plan;
  const Windows letters = random_windows(random, "abcd", 400);
  plan_many(&plan, letters.plans.data(), letters.windows.data(), 400);
  EXPECT_EQ(plan.usable, fastest_search_kernel() == SearchKernel::avx2);
  const Windows bytes = random_windows(random, all_bytes(), 400);
  plan_many(&plan, bytes.plans.data(), bytes.windows.data(), 400);
  EXPECT_FALSE(plan.usable);
}

}  // namespace
