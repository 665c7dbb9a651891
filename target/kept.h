// The kept bytes of a new text: what a patch with them leaves in the file, and what it writes.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "common/common.h"

struct Target;

// The bytes one patch writes: length bytes from a file position on.
struct PatchBytes {
  off_t position;        // where the first byte goes
  const uint8_t* bytes;  // the bytes, length of them
  int length;            // 0 when the patch writes nothing
  const uint8_t* kept;   // 1 at each of them that is the file's own byte; nullptr for none
};

// Puts into out the bytes that the places from to to (not included) of the job's new text hold
// after its patch: a written byte where the text has one, and where it keeps the file's byte,
// that byte from file_bytes, which holds the file's bytes from place from on, count of them; a
// kept place past those is a gap in the file, which reads as 0.
void put_patched_bytes(const PatchJob& job, int from, int to, const uint8_t* file_bytes, int count,
                       uint8_t* out);

// What a patch of the job's new text at a position writes: the text itself when it keeps no
// byte. Otherwise the part from its first written byte to its last, with the bytes the file
// holds at the kept places between, so that the patch reaches the file in one piece like any
// other and the file grows only as far as its last written byte; nothing when every byte is kept.
// The piece lives in the target until the next call.
[[nodiscard]] PatchBytes patch_bytes(const PatchJob& job, Target& target, off_t position);
