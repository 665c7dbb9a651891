// The patch loop: every hit, its patch position, the write, and the report line.
#include <cstdio>
#include <limits>

#include "common/errors.h"
#include "common/printable.h"
#include "common/state.h"
#include "common/texts.h"
#include "patch/dialog.h"
#include "patch/engine.h"
#include "patch/guard.h"
#include "patch/kept.h"
#include "patch/patch.h"
#include "patch/progress.h"

namespace {

// Counts a 16-bit countdown down by one, wrapping from -32768 to 32767, so that -1 reaches 0
// only after 65,535 steps.
int16_t count_down(int16_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(value) - 1u);
}

// Says so when a countdown that the user did not set as a limit ran out while the file still
// holds a hit, so that nobody takes the run for a complete one.
void notice_countdown(bool limit_given) {
  const bool patches_out = job.max_patches == 0 && !limit_given;
  const bool hits_out = job.hits_left == 0 && job.search_length > 0;
  if (!patches_out && !hits_out) return;
  if (settings.matcher(job.search_text, job.search_mask, job.search_length) != 0) return;
  if (patches_out) {
    warn("stopped after %ld patches, the most one command makes; %s may hold more hits",
         job.patches_made, printable(target.name));
  } else {
    warn("stopped after 65535 hits, the most one command visits; %s may hold more hits",
         printable(target.name));
  }
}

}  // namespace

void run_job() {
  // Only the countdown of a command without a limit (-1) can end a run the user did not ask to
  // end; any other value, also one above 32,767 that is held as negative, is the user's limit.
  const bool limit_given = job.max_patches != -1;
  char answer = 'Y';
  long hits = 0;
  bool quit = false;
  job.patches_made = 0;
  start_progress(!settings.confirming);
  check_hit_count();
  while (job.max_patches != 0 && job.hits_left != 0 &&
         settings.matcher(job.search_text, job.search_mask, job.search_length) == 0) {
    ++hits;
    job.hits_left = count_down(job.hits_left);
    const off_t hit_end = target.pos;
    const off_t hit_start = hit_end - job.search_length;
    if (settings.confirming) show_hit(hit_start);
    off_t patch_position;
    // A position beyond what off_t holds cannot be written; the write then reports it.
    if (__builtin_add_overflow(hit_end, job.offset, &patch_position)) {
      patch_position = std::numeric_limits<off_t>::max();
    }
    if (patch_position >= 0) {
      if (settings.confirming) answer = ask_patch(patch_position);
      if (answer == 'Q') {
        quit = true;
        break;
      }
      if (answer == 'Y') {
        // A listed patch is only printed. A confirmed patch reaches the file before the next
        // question; a silent one waits in the buffer, so that a run with many hits writes each
        // part of the file once.
        if (settings.listing) {
          list_patch(hit_start, patch_position);
        } else {
          const PatchBytes patch = patch_bytes(patch_position);
          if (settings.confirming) {
            write_target(patch.position, patch.bytes, patch.length);
          } else {
            buffer_patch(patch.position, patch.bytes, patch.length);
          }
        }
        ++job.patches_made;
        job.max_patches = count_down(job.max_patches);
        if (settings.confirming) {
          fputs(" - patched.\n", stdout);
          set_output_line_open(false);
        }
      }
    } else if (settings.listing) {
      list_skipped(hit_start);
    }
    target.pos = hit_start + 1;
  }
  end_progress();
  if (settings.confirming && hits == 0) show_not_found();
  if (!quit) notice_countdown(limit_given);
  // The report line counts only patches that reached the file: a failed write-back ends the
  // program here with "cannot write file" instead.
  flush_target();
  printf(settings.listing ? "\n%ld Patche(s) would be made to %s by %s.\n"
                          : "\n%ld Patche(s) made to %s by %s.\n",
         job.patches_made, printable(target.name), program_name);
  // Out at once, so that a later command of a command file that is killed or fails cannot take
  // the report of this one with it.
  fflush(stdout);
}
