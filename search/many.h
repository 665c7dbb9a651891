// The first pass for many search texts at once, each by four bytes in a row that it fixes (its
// window): at every position of a buffer, the four bytes there are tested against the windows'
// by their half bytes, on the x86 vector units, and only the few positions that may hold a window
// are handed on for a closer look (search/scan.cc). The texts are spread over eight groups; for
// each group and each of the four places, a table says which low and which high half bytes its
// windows have there, and a position passes for a group when all four of its bytes have halves
// that the group's tables hold. A position that holds a window always passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "search/search.h"

// The groups the texts are spread over, one bit each of a table's entries.
constexpr int kManyGroups = 8;

// The tables of the windows, as the vector pass reads them: for each of the four places, the
// groups whose windows have each low half byte there, and each high one, the sixteen entries
// twice, for both halves of a vector.
struct ManyPlan {
  bool vector;  // this processor has the vector units that test 32 positions a step
  bool usable;  // it has, and few positions of varied bytes pass
  alignas(32) uint8_t low[4][32];
  alignas(32) uint8_t high[4][32];
};

// Prepares the tables for the windows of count search texts, each the four bytes of plans[i]'s
// needle from windows[i] on, or none where that is -1, and whether they are worth using: when the
// windows' half bytes are so varied that more than about one position in fifty of varied bytes
// would pass, a test of each position by a table of the windows' hashes is faster.
void plan_many(ManyPlan* plan, const SearchPlan* plans, const int* windows, int count);

// Writes the positions from *from on, below to, whose four bytes may be a window, in increasing
// order and at most room of them, into found, and returns how many it wrote; *from is left where
// it stopped, at to when it came that far. The bytes up to to + 3 are read, and a few more after
// them, up to to + 35, when they are there: length is the bytes that bytes holds.
[[nodiscard]] size_t many_candidates(const ManyPlan& plan, const uint8_t* bytes, size_t length,
                                     size_t* from, size_t to, uint32_t* found, size_t room);
