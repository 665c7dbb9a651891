// The patch loop: every hit, its patch position and its patch; and the report line.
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
#include "patch/undo.h"
#include "platform/platform.h"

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
  // A signal stops a silent run between two hits, so that every patch made so far reaches the
  // file whole; close_target then ends the program by it. Until here nothing is written, and a
  // signal ends the program at once, also while the hits are counted.
  if (!settings.confirming) platform_catch_stop_signals();
  // The undo file starts once the hits are counted, so that a command refused for its count
  // leaves none, and under the caught signals, so that one that comes now finds it complete.
  undo_begin();
  while (job.max_patches != 0 && job.hits_left != 0 && platform_stop_signal() == 0 &&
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
        // question; a silent one waits in the buffer with the others until the search reads on,
        // so that they go to the file together, and their flush to disk with the scan.
        if (settings.listing) {
          list_patch(hit_start, patch_position);
        } else {
          const PatchBytes patch = patch_bytes(patch_position);
          put_patch(patch.position, patch.bytes, patch.length);
          if (settings.confirming) write_back();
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
  if (platform_stop_signal() != 0) return;
  if (settings.confirming && hits == 0) show_not_found();
  if (!quit) notice_countdown(limit_given);
}

void report_patches() {
  printf(settings.listing ? "\n%ld Patche(s) would be made to %s by %s.\n"
                          : "\n%ld Patche(s) made to %s by %s.\n",
         job.patches_made, printable(target.name), program_name);
  // Out at once, so that a later command of a command file that is killed or fails cannot take
  // the report of this one with it.
  check_standard_output();
  end_if_stopped();
  platform_release_stop_signals();
}
