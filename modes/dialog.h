// The confirming mode's three steps in the patch loop: showing a hit, asking at its patch
// position, and showing that nothing was found.
#pragma once

#include <sys/types.h>

#include "common/common.h"

struct Run;

// Shows "Search:" with the search bytes at the hit's address.
void show_hit(const Run& run, off_t hit_start);

// What ask_patch returns when a stop signal came before the question was answered.
constexpr char kNoAnswer = '\0';

// Shows the old and new bytes at the patch position, asks, and returns 'Y', 'N' or 'Q', or
// kNoAnswer. The question's line stays open after a 'Y', for the loop to end once the patch is
// written, and after kNoAnswer, which the end by the signal ends.
[[nodiscard]] char ask_patch(const Run& run, off_t patch_position);

// Shows "Search:" with the search bytes and "Not found.".
void show_not_found(const PatchJob& job);
