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
  const uint8_t* kept;   // the bits of each that are the file's own, kKeptByte for the whole
                         // byte; nullptr for none
};

// The mask of a place of a new text that keeps the file's byte whole.
constexpr uint8_t kKeptByte = 0xFF;

// Puts into out the bytes that the places from to to (not included) of the job's new text hold
// after its patch: the text's bits where it writes them, and where it keeps the file's bits,
// those of the byte from file_bytes, which holds the file's bytes from place from on, count of
// them; a kept place past those is a gap in the file, which reads as 0.
void put_patched_bytes(const PatchJob& job, int from, int to, const uint8_t* file_bytes, int count,
                       uint8_t* out);

// What a patch of the job's new text at a position writes: the text itself when it keeps no
// bit. Otherwise the part from its first byte with a written bit to its last, each byte as
// put_patched_bytes makes it, so that the patch reaches the file in one piece like any other and
// the file grows only as far as its last written bit; nothing when every byte is kept whole.
// The piece lives in the target until the next call.
[[nodiscard]] PatchBytes patch_bytes(const PatchJob& job, Target& target, off_t position);
