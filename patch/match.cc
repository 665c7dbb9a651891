// The search for the job's hits through the target, which refills the buffer as it goes, or at
// the one position that an anchored command names.
#include <cerrno>
#include <limits>

#include "patch/context.h"
#include "patch/engine.h"
#include "patch/patch.h"
#include "patch/search.h"
#include "platform/platform.h"

namespace {

// Finds the job's search text from the search position on and returns where the hit starts, or
// -1 when the file ends first; the search position is left behind the last byte searched.
off_t find_text(Run& run) {
  const PatchJob& job = run.job;
  Target& target = run.target;
  const int length = job.search_length;
  if (length == 0) return target.pos;
  // A command searches for the same bytes at every hit; they are prepared once per target.
  SearchPlan* plan = &target.plan;
  if (plan->needle != job.search_text || plan->mask != job.search_mask ||
      plan->length != static_cast<size_t>(length) || plan->nocase != run.settings.nocase) {
    plan_search(plan, fastest_search_kernel(), job.search_text, job.search_mask,
                static_cast<size_t>(length), run.settings.nocase);
  }
  for (;;) {
    const off_t view_end = target.view_start + static_cast<off_t>(target.view_length);
    if (target.pos >= target.view_start && target.pos + length <= view_end) {
      const size_t at = static_cast<size_t>(target.pos - target.view_start);
      const size_t hit = search_planned(target.plan, target.view + at, target.view_length - at);
      if (hit != kNoHit) return target.pos + static_cast<off_t>(hit);
      // No hit starts before this point; the bytes from here on may begin one that the next
      // read completes.
      target.pos = view_end - (length - 1);
    }
    // A signal that stops the run ends the search before the next part of the file is read.
    if (platform_stop_signal() != 0 || !fill_view(run, target.pos)) return -1;
  }
}

// Returns the job's anchor when the search text stands there and the search has not passed it,
// or -1; the search position is left behind the anchor. A position before the start of the file,
// or one from which the text would pass the largest file position, holds no hit.
off_t find_at(Run& run) {
  const PatchJob& job = run.job;
  Target& target = run.target;
  const off_t at = job.anchor;
  const int length = job.search_length;
  if (at < 0 || at > std::numeric_limits<off_t>::max() - length || target.pos > at) return -1;
  target.pos = at + 1;
  // Read as the file holds it now, the command's own waiting patches included; a text that the
  // file's end cuts short is no hit.
  uint8_t bytes[kCommandTextSize];
  const ssize_t found = read_target(target, at, bytes, length);
  if (found < 0) target.read_error = errno;
  if (found < length) return -1;
  const size_t hit =
      search_bytes(bytes, static_cast<size_t>(length), job.search_text, job.search_mask,
                   static_cast<size_t>(length), run.settings.nocase);
  return hit == 0 ? at : -1;
}

}  // namespace

off_t next_hit(Run& run) {
  const off_t hit_start = run.settings.anchored ? find_at(run) : find_text(run);
  if (hit_start >= 0) run.target.pos = hit_start + 1;
  return hit_start;
}
