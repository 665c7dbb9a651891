// The first pass for many search texts at once: half-byte tables of their windows, tested at 32
// positions per step on the x86 vector units.
#include "search/many.h"

#include <bit>

#if defined(__SSE2__)
#include <immintrin.h>
#define TAVLEK_X86 1
#endif

namespace {

// Above this share of the positions of varied bytes passing, the tables are not worth their
// pass: one in fifty.
constexpr double kMostPassing = 1.0 / 50;

// The groups whose windows may stand at the position, by the tables.
unsigned groups_at(const ManyPlan& plan, const uint8_t* at) {
  unsigned groups = 0xFF;
  for (int place = 0; place < 4; ++place) {
    groups &= plan.low[place][at[place] & 15] & plan.high[place][at[place] >> 4];
  }
  return groups;
}

// The share of positions of bytes evenly spread that the tables let pass.
double passing_share(const ManyPlan& plan) {
  double share = 0;
  for (int group = 0; group < kManyGroups; ++group) {
    double passing = 1;
    for (int place = 0; place < 4; ++place) {
      int lows = 0, highs = 0;
      for (int half = 0; half < 16; ++half) {
        lows += plan.low[place][half] >> group & 1;
        highs += plan.high[place][half] >> group & 1;
      }
      passing *= lows / 16.0 * highs / 16.0;
    }
    share += passing;
  }
  return share;
}

#ifdef TAVLEK_X86
// The positions from at on, 32 of them, that the tables let pass, as bits; the bytes up to at + 35
// are read.
[[gnu::target("avx2")]] unsigned step_many(const ManyPlan& plan, const uint8_t* at) {
  const __m256i halves = _mm256_set1_epi8(15);
  __m256i groups = _mm256_set1_epi8(-1);
  for (int place = 0; place < 4; ++place) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + place));
    const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.low[place]));
    const __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.high[place]));
    const __m256i lows = _mm256_shuffle_epi8(low, _mm256_and_si256(bytes, halves));
    const __m256i highs =
        _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), halves));
    groups = _mm256_and_si256(groups, _mm256_and_si256(lows, highs));
  }
  const __m256i none = _mm256_cmpeq_epi8(groups, _mm256_setzero_si256());
  return ~static_cast<unsigned>(_mm256_movemask_epi8(none));
}
#endif

}  // namespace

void plan_many(ManyPlan* plan, const SearchPlan* plans, const int* windows, int count) {
  for (int place = 0; place < 4; ++place) {
    for (int entry = 0; entry < 32; ++entry) {
      plan->low[place][entry] = 0;
      plan->high[place][entry] = 0;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (windows[i] < 0) continue;
    const uint8_t* window = plans[i].needle + windows[i];
    // Windows that share the low bits of their first byte share a group: at that place each
    // group then has two low halves of sixteen.
    const unsigned bit = 1u << (window[0] % kManyGroups);
    for (int place = 0; place < 4; ++place) {
      const uint8_t byte = window[place];
      for (int half = 0; half < 32; half += 16) {
        plan->low[place][half + (byte & 15)] |= static_cast<uint8_t>(bit);
        plan->high[place][half + (byte >> 4)] |= static_cast<uint8_t>(bit);
      }
    }
  }
  plan->vector = fastest_search_kernel() == SearchKernel::avx2;
  plan->usable = plan->vector && passing_share(*plan) <= kMostPassing;
}

size_t many_candidates(const ManyPlan& plan, const uint8_t* bytes, size_t length, size_t* from,
                       size_t to, uint32_t* found, size_t room) {
  size_t count = 0;
  size_t at = *from;
#ifdef TAVLEK_X86
  for (; plan.vector && at < to && at + 35 < length; at += 32) {
    unsigned passed = step_many(plan, bytes + at);
    if (to - at < 32) passed &= (1u << (to - at)) - 1;
    for (; passed != 0; passed &= passed - 1) {
      const size_t position = at + static_cast<size_t>(std::countr_zero(passed));
      if (count == room) {
        *from = position;
        return count;
      }
      found[count++] = static_cast<uint32_t>(position);
    }
  }
#endif
  for (; at < to && at + 3 < length; ++at) {
    if (groups_at(plan, bytes + at) == 0) continue;
    if (count == room) break;
    found[count++] = static_cast<uint32_t>(at);
  }
  *from = at < to && at + 3 < length ? at : to;
  return count;
}
