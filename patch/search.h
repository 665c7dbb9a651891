// Substring search in memory, the inner loop of both matchers.
#pragma once

#include <cstddef>
#include <cstdint>

// Returned by search_bytes when there is no hit.
constexpr size_t kNoHit = SIZE_MAX;

// The first index i at which the length bytes of the needle match the haystack, or kNoHit. With
// nocase, a haystack letter a to z also matches its upper-case form in the needle.
size_t search_bytes(const uint8_t* haystack, size_t size, const uint8_t* needle, size_t length,
                    bool nocase);
