// Substring search in memory, the inner loop of next_hit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "target/target.h"

// Returned by the searches when there is no hit.
constexpr size_t kNoHit = SIZE_MAX;

// The fastest kernel this processor runs.
SearchKernel fastest_search_kernel();

// Prepares a needle of at least one byte for searches by the given kernel, or by SSE2 when the
// processor lacks AVX2; mask, 1 at each wildcard place, may be nullptr for none.
void plan_search(SearchPlan* plan, SearchKernel kernel, const uint8_t* needle, const uint8_t* mask,
                 size_t length, bool nocase);

// The first index at which the planned needle matches the haystack, or kNoHit.
size_t search_planned(const SearchPlan& plan, const uint8_t* haystack, size_t size);

// The first index i at which the length bytes of the needle match the haystack, or kNoHit. Any
// haystack byte matches a place whose mask flag is 1 (mask may be nullptr for none). With nocase,
// a haystack letter a to z also matches its upper-case form in the needle.
size_t search_bytes(const uint8_t* haystack, size_t size, const uint8_t* needle,
                    const uint8_t* mask, size_t length, bool nocase);

// search_bytes run by the given kernel, or by SSE2 when the processor lacks AVX2.
size_t search_bytes_with(SearchKernel kernel, const uint8_t* haystack, size_t size,
                         const uint8_t* needle, const uint8_t* mask, size_t length, bool nocase);
