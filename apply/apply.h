// --apply PATCH TARGET: an IPS, IPS32, UPS or BPS patch applied in place, its format taken from
// its magic bytes.
//
// The patch is read whole and every record checked first (formats/formats.h). Then a dry pass
// builds every write from the unmodified target into the overlay of a dry run: a SourceCopy and
// an XOR read the file as it was, a TargetCopy the result as the overlay makes it, and a write
// keeps only the bytes that differ from what the result holds there. The source's size and
// CRC-32 (UPS and BPS) are checked before the pass and the result's after it, over the overlay;
// only then is the target opened for writing, and only the bytes that differ from the file are
// written, through the engine's write path, with u recorded in TARGET.undo first. So a patch
// that does not fit the file writes nothing, and a small patch on a huge file costs its size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "target/overlay.h"

struct Run;

// The most bytes of a patch: what the dry run's overlay holds. A larger one is more than a dry
// run holds, as its writes could be.
constexpr size_t kPatchBytes = kOverlayBytes;

// A patch file read whole. 64 MiB, which only --apply touches, so it is only ever allocated
// statically.
struct PatchFile {
  size_t length;
  uint8_t bytes[kPatchBytes];
};

// Applies the named patch to the named target, or with the run's dry_run lists every write it
// would make as a listing does; undo records them in TARGET.undo. Prints the report line and
// returns the writes made (or listed), or -1 when the target cannot be opened, which has been
// said. A patch that cannot be read, that is malformed, or that does not fit the target ends the
// program before anything is written.
[[nodiscard]] long run_apply(Run& run, PatchFile& patch, const char* patch_name,
                             const char* target_name, bool undo);
