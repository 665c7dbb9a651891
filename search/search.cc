// Substring search: a vectorised pass that tests two of the needle's bytes at every candidate
// position at once, then a compare of the whole needle at the few positions that pass.
#include "search/search.h"

#include <cstring>

#include "common/ascii.h"

#if defined(__SSE2__)
#include <immintrin.h>
#define TAVLEK_X86 1
#endif

namespace {

// How common a byte is in the files this tool meets, higher for more common: zeros and 0xFF
// fill binaries, small numbers and text follow, bytes with the high bit set are the rarest.
constexpr int commonness(uint8_t c) {
  if (c == 0x00) return 9;
  if (c == 0xFF) return 8;
  if (c == ' ' || c == 'e' || c == 't' || c == 'a' || c == 'o') return 7;
  if (c >= 'a' && c <= 'z') return 6;
  if (c >= 0x01 && c <= 0x0F) return 5;
  if (c >= '0' && c <= '9') return 4;
  if (c >= 'A' && c <= 'Z') return 3;
  if (c < 0x80) return 2;
  return 1;
}

// The cost of testing for a byte, for each byte and for whether case is ignored: a letter that
// matches two cases occurs about twice as often, so it counts as more common.
struct ProbeCosts {
  uint8_t cost[2][256];
  constexpr ProbeCosts() : cost() {
    for (int c = 0; c < 256; ++c) {
      const uint8_t byte = static_cast<uint8_t>(c);
      cost[0][c] = static_cast<uint8_t>(commonness(byte));
      cost[1][c] = static_cast<uint8_t>(is_ascii_upper(byte) ? commonness(byte | 0x20) + 3
                                                             : commonness(byte));
    }
  }
};
constexpr ProbeCosts kProbeCosts;

void set_probe_byte(uint8_t c, bool nocase, uint8_t* byte, uint8_t* fold) {
  const bool both = nocase && is_ascii_upper(c);
  *fold = both ? 0x20 : 0;
  *byte = both ? static_cast<uint8_t>(c | 0x20) : c;
}

// Compares a needle with open bits; it is tried only where the first pass found its rarest
// places, so plain code is fast enough.
bool matches_masked_at(const SearchPlan& plan, const uint8_t* at) {
  for (size_t i = 0; i < plan.length; ++i) {
    const uint8_t closed = static_cast<uint8_t>(~plan.mask[i]);
    if (((at[i] ^ plan.needle[i]) & closed) == 0) continue;
    if (!plan.nocase || ((ascii_upper(at[i]) ^ plan.needle[i]) & closed) != 0) return false;
  }
  return true;
}

bool matches_at(const SearchPlan& plan, const uint8_t* at) {
  if (plan.mask != nullptr) return matches_masked_at(plan, at);
  // Short needles, the common case, are compared in place: a call to memcmp costs more.
  if (!plan.nocase && plan.length > 16) return memcmp(at, plan.needle, plan.length) == 0;
  if (!plan.nocase) {
    for (size_t i = 0; i < plan.length; ++i) {
      if (at[i] != plan.needle[i]) return false;
    }
    return true;
  }
  for (size_t i = 0; i < plan.length; ++i) {
    if (at[i] != plan.needle[i] && ascii_upper(at[i]) != plan.needle[i]) return false;
  }
  return true;
}

bool passes_probe(const SearchPlan& plan, const uint8_t* at) {
  return (at[plan.first] | plan.first_fold) == plan.first_byte &&
         (at[plan.second] | plan.second_fold) == plan.second_byte;
}

// Compares the needle at every candidate, for one without a place that must match whole.
size_t scan_each(const SearchPlan& plan, const uint8_t* haystack, size_t candidates) {
  for (size_t i = 0; i < candidates; ++i) {
    if (matches_at(plan, haystack + i)) return i;
  }
  return kNoHit;
}

// Tries the candidates from index from on, one at a time.
size_t scan_plain(const SearchPlan& plan, const uint8_t* haystack, size_t from, size_t candidates) {
  for (size_t i = from; i < candidates; ++i) {
    if (passes_probe(plan, haystack + i) && matches_at(plan, haystack + i)) return i;
  }
  return kNoHit;
}

// With no vector unit, memchr still skips quickly to the first probe byte when it has one case.
size_t scan_portable(const SearchPlan& plan, const uint8_t* haystack, size_t candidates) {
  if (plan.first_fold != 0) return scan_plain(plan, haystack, 0, candidates);
  const uint8_t* from = haystack + plan.first;
  const uint8_t* end = haystack + plan.first + candidates;
  while (from < end) {
    const void* found = memchr(from, plan.first_byte, static_cast<size_t>(end - from));
    if (found == nullptr) break;
    const uint8_t* candidate = static_cast<const uint8_t*>(found) - plan.first;
    if (passes_probe(plan, candidate) && matches_at(plan, candidate)) {
      return static_cast<size_t>(candidate - haystack);
    }
    from = static_cast<const uint8_t*>(found) + 1;
  }
  return kNoHit;
}

#ifdef TAVLEK_X86

// Compares the whole needle at every candidate whose bit is set in mask, lowest first.
size_t check_mask(const SearchPlan& plan, uint64_t mask, const uint8_t* haystack, size_t base) {
  for (; mask != 0; mask &= mask - 1) {
    const size_t i = base + static_cast<size_t>(__builtin_ctzll(mask));
    if (matches_at(plan, haystack + i)) return i;
  }
  return kNoHit;
}

// A vector kernel's first pass: from index base on, in steps of a fixed number of candidates,
// finds the first step holding candidates that pass the probe and returns its index, their bits
// in mask; when none does, the index after the last whole step, with mask 0. It calls nothing,
// so that its constants stay in registers. Every load stays inside the haystack: the last
// candidate a step covers is at most candidates - 1, and its probe bytes lie at most
// length - 1 bytes further on.
using NextStep = size_t (*)(const SearchPlan& plan, const uint8_t* haystack, size_t base,
                            size_t candidates, uint64_t* mask);

__m128i probe_sse2(const SearchPlan& plan, const uint8_t* at, __m128i first_byte,
                   __m128i first_fold, __m128i second_byte, __m128i second_fold) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + plan.first));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + plan.second));
  return _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_fold), first_byte),
                       _mm_cmpeq_epi8(_mm_or_si128(b, second_fold), second_byte));
}

// Sixteen candidates per step.
size_t next_step_sse2(const SearchPlan& plan, const uint8_t* haystack, size_t base,
                      size_t candidates, uint64_t* mask) {
  const __m128i first_byte = _mm_set1_epi8(static_cast<char>(plan.first_byte));
  const __m128i second_byte = _mm_set1_epi8(static_cast<char>(plan.second_byte));
  const __m128i first_fold = _mm_set1_epi8(static_cast<char>(plan.first_fold));
  const __m128i second_fold = _mm_set1_epi8(static_cast<char>(plan.second_fold));
  for (; base + 16 <= candidates; base += 16) {
    __m128i both =
        probe_sse2(plan, haystack + base, first_byte, first_fold, second_byte, second_fold);
    *mask = static_cast<uint32_t>(_mm_movemask_epi8(both));
    if (*mask != 0) return base;
  }
  *mask = 0;
  return base;
}

// With fold false, the plan folds no byte and the or-ing is left out.
template <bool fold>
[[gnu::target("avx2")]] inline __m256i probe_avx2(const SearchPlan& plan, const uint8_t* at,
                                                  __m256i first_byte, __m256i first_fold,
                                                  __m256i second_byte, __m256i second_fold) {
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + plan.first));
  __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + plan.second));
  if (fold) {
    a = _mm256_or_si256(a, first_fold);
    b = _mm256_or_si256(b, second_fold);
  }
  return _mm256_and_si256(_mm256_cmpeq_epi8(a, first_byte), _mm256_cmpeq_epi8(b, second_byte));
}

// Tests the 64 candidates from base on; true when one passes, with their bits in mask.
template <bool fold>
[[gnu::target("avx2")]] inline bool step_avx2(const SearchPlan& plan, const uint8_t* at,
                                              __m256i first_byte, __m256i first_fold,
                                              __m256i second_byte, __m256i second_fold,
                                              uint64_t* mask) {
  __m256i low = probe_avx2<fold>(plan, at, first_byte, first_fold, second_byte, second_fold);
  __m256i high = probe_avx2<fold>(plan, at + 32, first_byte, first_fold, second_byte, second_fold);
  __m256i any = _mm256_or_si256(low, high);
  if (_mm256_testz_si256(any, any)) return false;
  *mask = static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
          static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
  return true;
}

// Sixty-four candidates per step, as two halves tested together, on processors with AVX2.
// After the first step the steps start where the loads of the first probe place are aligned,
// which halves the loads that straddle two cache lines; the candidates that the shift tests
// twice fail again, so the result is the same.
template <bool fold>
[[gnu::target("avx2")]] size_t next_step_avx2(const SearchPlan& plan, const uint8_t* haystack,
                                              size_t base, size_t candidates, uint64_t* mask) {
  const __m256i first_byte = _mm256_set1_epi8(static_cast<char>(plan.first_byte));
  const __m256i second_byte = _mm256_set1_epi8(static_cast<char>(plan.second_byte));
  const __m256i first_fold = _mm256_set1_epi8(static_cast<char>(plan.first_fold));
  const __m256i second_fold = _mm256_set1_epi8(static_cast<char>(plan.second_fold));
  if (base + 64 > candidates) {
    *mask = 0;
    return base;
  }
  if (step_avx2<fold>(plan, haystack + base, first_byte, first_fold, second_byte, second_fold,
                      mask)) {
    return base;
  }
  base += 64 - reinterpret_cast<uintptr_t>(haystack + base + 64 + plan.first) % 32;
  for (; base + 64 <= candidates; base += 64) {
    if (step_avx2<fold>(plan, haystack + base, first_byte, first_fold, second_byte, second_fold,
                        mask)) {
      return base;
    }
  }
  *mask = 0;
  return base;
}

// Runs a kernel's first pass from *from on and compares the needle where it stops. Returns the
// hit, or kNoHit with *from at the first candidate that no whole step covered.
size_t run_steps(const SearchPlan& plan, NextStep next_step, size_t step, const uint8_t* haystack,
                 size_t* from, size_t candidates) {
  for (;;) {
    uint64_t mask;
    *from = next_step(plan, haystack, *from, candidates, &mask);
    if (mask == 0) return kNoHit;
    size_t hit = check_mask(plan, mask, haystack, *from);
    if (hit != kNoHit) return hit;
    *from += step;
  }
}

#endif

}  // namespace

SearchKernel fastest_search_kernel() {
#ifdef TAVLEK_X86
  return __builtin_cpu_supports("avx2") ? SearchKernel::avx2 : SearchKernel::sse2;
#else
  return SearchKernel::portable;
#endif
}

void plan_search(SearchPlan* plan, SearchKernel kernel, const uint8_t* needle, const uint8_t* mask,
                 size_t length, bool nocase) {
  // The two rarest places that must match whole; a needle with one such place tests it twice.
  constexpr size_t kNone = SIZE_MAX;
  const uint8_t* cost = kProbeCosts.cost[nocase ? 1 : 0];
  size_t best = kNone, next = kNone, fixed = 0;
  bool open = true;
  for (size_t i = 0; i < length; ++i) {
    if (mask == nullptr || mask[i] != 0xFF) open = false;
    if (mask != nullptr && mask[i] != 0) continue;
    ++fixed;
    if (best == kNone || cost[needle[i]] < cost[needle[best]]) {
      next = best;
      best = i;
    } else if (next == kNone || cost[needle[i]] < cost[needle[next]]) {
      next = i;
    }
  }
  if (best == kNone) best = 0;
  if (next == kNone) next = best;
  // The vector kernels test two places. A needle with one fixed byte runs by plain code, which
  // finds that byte with memchr; one of wildcards only matches at the first candidate.
  if (fixed < 2) kernel = SearchKernel::portable;
  if (kernel == SearchKernel::avx2 && fastest_search_kernel() != SearchKernel::avx2) {
    kernel = SearchKernel::sse2;
  }
  *plan = SearchPlan{needle, mask, length, fixed, open, nocase, kernel, best, next, 0, 0, 0, 0};
  set_probe_byte(needle[best], nocase, &plan->first_byte, &plan->first_fold);
  set_probe_byte(needle[next], nocase, &plan->second_byte, &plan->second_fold);
}

size_t search_planned(const SearchPlan& plan, const uint8_t* haystack, size_t size) {
  if (plan.length > size) return kNoHit;
  // Only wildcards: the first candidate matches. Without a place that must match whole, no place
  // narrows the candidates down: each is compared.
  if (plan.open) return 0;
  const size_t candidates = size - plan.length + 1;
  if (plan.fixed == 0) return scan_each(plan, haystack, candidates);
#ifdef TAVLEK_X86
  // The widest kernel takes whole steps, the narrower one what is left, plain code the rest.
  size_t from = 0, hit = kNoHit;
  if (plan.kernel == SearchKernel::avx2) {
    const bool fold = plan.first_fold != 0 || plan.second_fold != 0;
    hit = run_steps(plan, fold ? next_step_avx2<true> : next_step_avx2<false>, 64, haystack, &from,
                    candidates);
  }
  if (plan.kernel != SearchKernel::portable) {
    if (hit == kNoHit) hit = run_steps(plan, next_step_sse2, 16, haystack, &from, candidates);
    if (hit == kNoHit) hit = scan_plain(plan, haystack, from, candidates);
    return hit;
  }
#endif
  return scan_portable(plan, haystack, candidates);
}

bool matches_zeros(const SearchPlan& plan) {
  static const uint8_t zeros[kWindowKeep] = {};
  return search_planned(plan, zeros, plan.length) == 0;
}

size_t search_bytes_with(SearchKernel kernel, const uint8_t* haystack, size_t size,
                         const uint8_t* needle, const uint8_t* mask, size_t length, bool nocase) {
  if (length == 0) return 0;
  SearchPlan plan;
  plan_search(&plan, kernel, needle, mask, length, nocase);
  return search_planned(plan, haystack, size);
}

size_t search_bytes(const uint8_t* haystack, size_t size, const uint8_t* needle,
                    const uint8_t* mask, size_t length, bool nocase) {
  return search_bytes_with(fastest_search_kernel(), haystack, size, needle, mask, length, nocase);
}
