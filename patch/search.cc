// Substring search: a vectorised pass that tests two of the needle's bytes at every candidate
// position at once, then a compare of the whole needle at the few positions that pass.
#include "patch/search.h"

#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#define TAVLEK_X86 1
#endif

namespace {

uint8_t upper(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

bool is_upper(uint8_t c) {
  return c >= 'A' && c <= 'Z';
}

// How common a byte is in the files this tool meets, higher for more common: zeros and 0xFF
// fill binaries, small numbers and text follow, bytes with the high bit set are the rarest.
int commonness(uint8_t c) {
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

// The two needle places the first pass tests, with the byte each must equal after the file byte
// is or-ed with its fold: 0x20 for a letter that matches either case, which maps both cases of
// it to the lower one, and 0 for a byte that matches only itself.
struct Probe {
  size_t first, second;
  uint8_t first_byte, second_byte;
  uint8_t first_fold, second_fold;
};

// A letter that matches two cases occurs about twice as often, so it counts as more common.
int probe_cost(uint8_t c, bool nocase) {
  return nocase && is_upper(c) ? commonness(static_cast<uint8_t>(c | 0x20)) + 3 : commonness(c);
}

void set_probe_byte(uint8_t c, bool nocase, uint8_t* byte, uint8_t* fold) {
  const bool both = nocase && is_upper(c);
  *fold = both ? 0x20 : 0;
  *byte = both ? static_cast<uint8_t>(c | 0x20) : c;
}

// Picks the two rarest places of the needle; a needle of one byte tests its one place twice.
Probe pick_probe(const uint8_t* needle, size_t length, bool nocase) {
  size_t best = 0, next = length > 1 ? 1 : 0;
  if (probe_cost(needle[next], nocase) < probe_cost(needle[best], nocase)) best = 1, next = 0;
  for (size_t i = 2; i < length; ++i) {
    const int cost = probe_cost(needle[i], nocase);
    if (cost < probe_cost(needle[best], nocase)) {
      next = best;
      best = i;
    } else if (cost < probe_cost(needle[next], nocase)) {
      next = i;
    }
  }
  Probe probe = {best, next, 0, 0, 0, 0};
  set_probe_byte(needle[best], nocase, &probe.first_byte, &probe.first_fold);
  set_probe_byte(needle[next], nocase, &probe.second_byte, &probe.second_fold);
  return probe;
}

bool matches_at(const uint8_t* at, const uint8_t* needle, size_t length, bool nocase) {
  if (!nocase) return memcmp(at, needle, length) == 0;
  for (size_t i = 0; i < length; ++i) {
    if (at[i] != needle[i] && upper(at[i]) != needle[i]) return false;
  }
  return true;
}

bool passes_probe(const uint8_t* at, const Probe& probe) {
  return (at[probe.first] | probe.first_fold) == probe.first_byte &&
         (at[probe.second] | probe.second_fold) == probe.second_byte;
}

// Tries the candidates from index from on, one at a time.
size_t scan_plain(const uint8_t* haystack, size_t from, size_t candidates, const uint8_t* needle,
                  size_t length, bool nocase, const Probe& probe) {
  for (size_t i = from; i < candidates; ++i) {
    if (passes_probe(haystack + i, probe) && matches_at(haystack + i, needle, length, nocase)) {
      return i;
    }
  }
  return kNoHit;
}

// Compares the whole needle at every candidate whose bit is set in mask, lowest first.
size_t check_mask(uint32_t mask, const uint8_t* haystack, size_t base, const uint8_t* needle,
                  size_t length, bool nocase) {
  for (; mask != 0; mask &= mask - 1) {
    const size_t i = base + static_cast<size_t>(__builtin_ctz(mask));
    if (matches_at(haystack + i, needle, length, nocase)) return i;
  }
  return kNoHit;
}

// With no vector unit, memchr still skips quickly to the first probe byte when it has one case.
size_t scan_portable(const uint8_t* haystack, size_t candidates, const uint8_t* needle,
                     size_t length, bool nocase, const Probe& probe) {
  if (probe.first_fold != 0)
    return scan_plain(haystack, 0, candidates, needle, length, nocase, probe);
  const uint8_t* from = haystack + probe.first;
  const uint8_t* end = haystack + probe.first + candidates;
  while (from < end) {
    const void* found = memchr(from, probe.first_byte, static_cast<size_t>(end - from));
    if (found == nullptr) break;
    const uint8_t* candidate = static_cast<const uint8_t*>(found) - probe.first;
    if (passes_probe(candidate, probe) && matches_at(candidate, needle, length, nocase)) {
      return static_cast<size_t>(candidate - haystack);
    }
    from = static_cast<const uint8_t*>(found) + 1;
  }
  return kNoHit;
}

#ifdef TAVLEK_X86

// Sixteen candidates per step. Every load stays inside the haystack: the last candidate a step
// covers is at most candidates - 1, and its probe bytes lie at most length - 1 bytes on.
size_t scan_sse2(const uint8_t* haystack, size_t candidates, const uint8_t* needle, size_t length,
                 bool nocase, const Probe& probe) {
  const __m128i first_byte = _mm_set1_epi8(static_cast<char>(probe.first_byte));
  const __m128i second_byte = _mm_set1_epi8(static_cast<char>(probe.second_byte));
  const __m128i first_fold = _mm_set1_epi8(static_cast<char>(probe.first_fold));
  const __m128i second_fold = _mm_set1_epi8(static_cast<char>(probe.second_fold));
  size_t base = 0;
  for (; base + 16 <= candidates; base += 16) {
    const uint8_t* at = haystack + base;
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + probe.first));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + probe.second));
    __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_fold), first_byte),
                                 _mm_cmpeq_epi8(_mm_or_si128(b, second_fold), second_byte));
    uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(both));
    if (mask == 0) continue;
    size_t hit = check_mask(mask, haystack, base, needle, length, nocase);
    if (hit != kNoHit) return hit;
  }
  return scan_plain(haystack, base, candidates, needle, length, nocase, probe);
}

// Thirty-two candidates per step, on processors that have AVX2; the rest as with SSE2.
[[gnu::target("avx2")]] size_t scan_avx2(const uint8_t* haystack, size_t candidates,
                                         const uint8_t* needle, size_t length, bool nocase,
                                         const Probe& probe) {
  const __m256i first_byte = _mm256_set1_epi8(static_cast<char>(probe.first_byte));
  const __m256i second_byte = _mm256_set1_epi8(static_cast<char>(probe.second_byte));
  const __m256i first_fold = _mm256_set1_epi8(static_cast<char>(probe.first_fold));
  const __m256i second_fold = _mm256_set1_epi8(static_cast<char>(probe.second_fold));
  size_t base = 0;
  for (; base + 32 <= candidates; base += 32) {
    const uint8_t* at = haystack + base;
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + probe.first));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + probe.second));
    __m256i both =
        _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, first_fold), first_byte),
                         _mm256_cmpeq_epi8(_mm256_or_si256(b, second_fold), second_byte));
    uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(both));
    if (mask == 0) continue;
    size_t hit = check_mask(mask, haystack, base, needle, length, nocase);
    if (hit != kNoHit) return hit;
  }
  size_t rest = scan_sse2(haystack + base, candidates - base, needle, length, nocase, probe);
  return rest == kNoHit ? kNoHit : base + rest;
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

size_t search_bytes_with(SearchKernel kernel, const uint8_t* haystack, size_t size,
                         const uint8_t* needle, size_t length, bool nocase) {
  if (length == 0) return 0;
  if (length > size) return kNoHit;
  const Probe probe = pick_probe(needle, length, nocase);
  const size_t candidates = size - length + 1;
#ifdef TAVLEK_X86
  if (kernel == SearchKernel::avx2 && __builtin_cpu_supports("avx2")) {
    return scan_avx2(haystack, candidates, needle, length, nocase, probe);
  }
  if (kernel != SearchKernel::portable) {
    return scan_sse2(haystack, candidates, needle, length, nocase, probe);
  }
#endif
  (void)kernel;
  return scan_portable(haystack, candidates, needle, length, nocase, probe);
}

size_t search_bytes(const uint8_t* haystack, size_t size, const uint8_t* needle, size_t length,
                    bool nocase) {
  static const SearchKernel kernel = fastest_search_kernel();
  return search_bytes_with(kernel, haystack, size, needle, length, nocase);
}
