// Substring search in memory: the kernels that find a search text in a buffer, and the prepared
// search they run. The inner loop of every search, by the main thread and by the workers.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes a search may carry from one buffer fill to the next; a page, and more than the longest
// search text less one byte.
constexpr int kWindowKeep = 4096;

// The ways the search can run: plain code for any processor, or the x86 vector units.
enum class SearchKernel { portable, sse2, avx2 };

// A needle prepared for searching. Its mask gives for each place the bits that any haystack bit
// matches: 0 for a byte that must match whole, 0xFF for a wildcard, 0x0F or 0xF0 for a place
// where one half must match, any other value for a byte under a bit mask; the needle's own bits
// there are not looked at. The first pass tests two places that must match whole at every candidate
// position: the file byte there, or-ed with the place's fold, must equal the place's byte. The
// fold is 0x20 for a letter that matches either case, which maps both cases to the lower one, and
// 0 for a byte that matches only itself. A needle with fewer than two such places runs by plain
// code.
struct SearchPlan {
  const uint8_t* needle;  // the needle's bytes, which the plan does not copy
  const uint8_t* mask;    // the open bits of each place, nullptr for none; not copied
  size_t length;          // the needle's length, at least 1
  size_t fixed;           // places that must match whole
  bool open;              // every bit of every place is open: the needle matches anywhere
  bool nocase;            // a haystack letter a to z also matches its upper-case form
  SearchKernel kernel;    // the kernel that runs the search
  size_t first, second;   // the two places the first pass tests, the rarest first
  uint8_t first_byte;     // what the byte at first must equal after its fold
  uint8_t second_byte;    // what the byte at second must equal after its fold
  uint8_t first_fold;     // or-ed onto the byte at first
  uint8_t second_fold;    // or-ed onto the byte at second
};

// Returned by the searches when there is no hit.
constexpr size_t kNoHit = SIZE_MAX;

// The fastest kernel this processor runs.
SearchKernel fastest_search_kernel();

// Prepares a needle of at least one byte for searches by the given kernel, or by SSE2 when the
// processor lacks AVX2; mask, the open bits of each place, may be nullptr for none.
void plan_search(SearchPlan* plan, SearchKernel kernel, const uint8_t* needle, const uint8_t* mask,
                 size_t length, bool nocase);

// The first index at which the planned needle matches the haystack, or kNoHit.
size_t search_planned(const SearchPlan& plan, const uint8_t* haystack, size_t size);

// Whether the planned needle, at most kWindowKeep bytes long, matches a run of zero bytes, as a
// file's hole holds: one of zeros, or of zeros and bytes or bits left open.
[[nodiscard]] bool matches_zeros(const SearchPlan& plan);

// The first index i at which the length bytes of the needle match the haystack, or kNoHit. A
// haystack byte matches a place when it equals the needle's byte in every bit that the place's
// mask leaves closed (mask may be nullptr for none). With nocase, a haystack letter a to z also
// matches where its upper-case form does.
size_t search_bytes(const uint8_t* haystack, size_t size, const uint8_t* needle,
                    const uint8_t* mask, size_t length, bool nocase);

// search_bytes run by the given kernel, or by SSE2 when the processor lacks AVX2.
size_t search_bytes_with(SearchKernel kernel, const uint8_t* haystack, size_t size,
                         const uint8_t* needle, const uint8_t* mask, size_t length, bool nocase);
