// The patch loop: every hit, its patch position and its patch, by the handler of the command's
// mode; and the report line.
#include "modes/run_job.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "common/errors.h"
#include "common/printable.h"
#include "common/texts.h"
#include "display/progress.h"
#include "modes/context.h"
#include "modes/dialog.h"
#include "modes/guard.h"
#include "modes/listing.h"
#include "platform/platform.h"
#include "target/kept.h"
#include "target/target.h"
#include "target/undo.h"

namespace {

// What the handler of a hit did with it.
enum class HitOutcome {
  patched,  // made, or for a listing listed, its patch
  passed,   // left the hit alone
  quit,     // the user asked for no further patches
};

// The patch positions a handler gets for a patch that no file can hold: one before the start of
// the file, and one whose end would lie past the largest file position.
constexpr off_t kBeforeStart = -1;
constexpr off_t kPastLargest = -2;
constexpr char kBeforeStartText[] = "before the start of the file";  // where a skipped patch lies

// Handles one hit at hit_start, whose patch goes to patch_position, or to kBeforeStart or
// kPastLargest.
using HitHandler = HitOutcome (*)(Run& run, off_t hit_start, off_t patch_position);

// The job's patch at the position, written through the buffer.
void put_job_patch(Run& run, off_t patch_position) {
  const PatchBytes patch = patch_bytes(run.job, run.target, patch_position);
  put_patch(run.target, patch.position, patch.bytes, patch.length, patch.kept);
}

// The dialog: shows the hit and asks at its patch position. A confirmed patch reaches the file
// before the next question.
HitOutcome confirm_hit(Run& run, off_t hit_start, off_t patch_position) {
  show_hit(run, hit_start);
  if (patch_position == kPastLargest) end_failed_write(run.target, run.target.name, EFBIG);
  if (patch_position == kBeforeStart) return HitOutcome::passed;
  const char answer = ask_patch(run, patch_position);
  if (answer == 'Q' || answer == kNoAnswer) return HitOutcome::quit;
  if (answer != 'Y') return HitOutcome::passed;
  put_job_patch(run, patch_position);
  write_back(run.target);
  fputs(" - patched.\n", stdout);
  set_output_line_open(false);
  return HitOutcome::patched;
}

// The listing: prints the patch the hit would get, or that it would get none. The patch goes to
// the overlay, so that the later hits are those that the run would find after it. A listing
// whose target was opened for update has no overlay and writes nothing either.
HitOutcome list_hit(Run& run, off_t hit_start, off_t patch_position) {
  // A patch past the end of the file that its file system or device cannot hold is not listed
  // either, as the write would refuse it.
  const off_t end = patch_position + run.job.new_length;
  if (patch_position >= 0 && end > run.target.known_size && !platform_reaches(run.target.fd, end)) {
    patch_position = kPastLargest;
  }
  // A dry run of a command that writes ends where its run would, at the write there.
  if (patch_position == kPastLargest && run.dry_writes) {
    end_failed_write(run.target, run.target.name, EFBIG);
  }
  if (patch_position == kBeforeStart || patch_position == kPastLargest) {
    list_skipped(
        run.target, hit_start,
        patch_position == kBeforeStart ? kBeforeStartText : "past the largest file position",
        run.json);
    return HitOutcome::passed;
  }
  list_patch(run.target, run.job, hit_start, patch_position, run.json);
  if (run.target.overlay != nullptr) put_job_patch(run, patch_position);
  return HitOutcome::patched;
}

// The silent write: the patch waits in the buffer with the others until the search reads on, so
// that they go to the file together, and their flush to disk with the scan. With --json each hit
// gets its line, but in the dry pass that checks guards, which says nothing.
HitOutcome write_hit(Run& run, off_t hit_start, off_t patch_position) {
  if (patch_position == kPastLargest) end_failed_write(run.target, run.target.name, EFBIG);
  const bool json = run.json && !run.checking;
  if (patch_position == kBeforeStart) {
    if (json) list_skipped(run.target, hit_start, kBeforeStartText, true);
    return HitOutcome::passed;
  }
  if (json) list_patch(run.target, run.job, hit_start, patch_position, true);
  put_job_patch(run, patch_position);
  return HitOutcome::patched;
}

HitHandler handler_of(const RunSettings& settings) {
  if (settings.listing) return list_hit;
  return settings.confirming ? confirm_hit : write_hit;
}

// Counts a 16-bit countdown down by one, wrapping from -32768 to 32767, so that -1 reaches 0
// only after 65,535 steps.
int16_t count_down(int16_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(value) - 1u);
}

// Where the patch of a hit goes: its position, or kBeforeStart, or kPastLargest when the position
// or the end of its new text would not fit an off_t.
off_t patch_position_of(const PatchJob& job, off_t hit_start) {
  off_t patch_position;
  if (__builtin_add_overflow(hit_start + job.search_length, job.offset, &patch_position) ||
      patch_position > std::numeric_limits<off_t>::max() - job.new_length) {
    return kPastLargest;
  }
  return patch_position < 0 ? kBeforeStart : patch_position;
}

// How the visit of the hits ended.
struct Visit {
  long hits;  // hits visited
  bool quit;  // the user asked for no further patches
};

// Visits the hits, each by the handler, while the countdowns allow and no signal stops the run.
Visit visit_hits(Run& run, HitHandler handle) {
  PatchJob& job = run.job;
  Visit visit = {0, false};
  while (job.max_patches != 0 && job.hits_left != 0 && platform_stop_signal() == 0) {
    const off_t hit_start = next_job_hit(run);
    if (hit_start < 0) break;
    ++visit.hits;
    job.hits_left = count_down(job.hits_left);
    const HitOutcome outcome = handle(run, hit_start, patch_position_of(job, hit_start));
    if (outcome == HitOutcome::quit) {
      visit.quit = true;
      break;
    }
    if (outcome == HitOutcome::patched) {
      ++job.patches_made;
      job.max_patches = count_down(job.max_patches);
    }
  }
  return visit;
}

// Says so when a countdown that the user did not set as a limit ran out while the file still
// holds a hit, so that nobody takes the run for a complete one.
void notice_countdown(Run& run, bool limit_given) {
  if (run.checking) return;
  const PatchJob& job = run.job;
  const bool patches_out = job.max_patches == 0 && !limit_given;
  const bool hits_out = job.hits_left == 0 && job.search_length > 0;
  if (!patches_out && !hits_out) return;
  if (next_job_hit(run) < 0) return;
  if (patches_out) {
    warn("stopped after %ld patches, the most one command makes; %s may hold more hits",
         job.patches_made, printable(run.target.name).text);
  } else {
    warn("stopped after 65535 hits, the most one command visits; %s may hold more hits",
         printable(run.target.name).text);
  }
}

}  // namespace

void label_progress(Run& run) {
  run.progress.word = run.checking ? "checked" : run.settings.listing ? "listed" : "made";
  run.progress.patches = &run.job.patches_made;
}

void run_job(Run& run) {
  const RunSettings& settings = run.settings;
  // Only the countdown of a command without a limit (-1) can end a run the user did not ask to
  // end; any other value, also one above 32,767 that is held as negative, is the user's limit.
  const bool limit_given = run.job.max_patches != -1;
  run.job.patches_made = 0;
  run.applied.found.count = 0;
  run.applied.done = false;
  label_progress(run);
  begin_search(run.search, run.target, run.scan, run.group, run.job, settings);
  start_progress(run.progress, run.target.fd, !settings.confirming);
  // A stop signal ends the count, or the visit between two hits, so that every patch made so far
  // reaches the file whole; close_target then ends the program by it.
  check_hit_count(run);
  // The undo file starts once the hits are counted, so that a command refused for its count
  // leaves none. A command that k found done writes nothing.
  Visit visit = {0, false};
  const bool done = run.applied.done;
  if (platform_stop_signal() == 0 && !done) {
    undo_begin(run.target.undo, run.target, run.flushes, settings);
    visit = visit_hits(run, handler_of(settings));
  }
  // A search that finds nothing may be one whose patch was made before, which the report says.
  if (visit.hits == 0 && !done && !run.checking && run.target.read_error == 0 &&
      platform_stop_signal() == 0) {
    look_for_applied_form(run, kShownPlaces + 1);
  }
  end_progress(run.progress);
  if (platform_stop_signal() != 0) return;
  if (done && !run.checking) ++run.done_commands;
  if (settings.confirming && visit.hits == 0 && !done) show_not_found(run.job);
  if (!visit.quit) notice_countdown(run, limit_given);
}

void report_patches(Run& run) {
  const Places& found = run.applied.found;
  if (run.json) {
    json_summary(run.target,
                 {run.job.patches_made, run.settings.listing, run.applied.done, found.at,
                  static_cast<int>(std::min<long>(found.count, kShownPlaces))});
    check_standard_output();
    end_if_stopped(run.flushes);
    return;
  }
  printf(run.settings.listing ? "\n%ld Patche(s) would be made to %s by %s.\n"
                              : "\n%ld Patche(s) made to %s by %s.\n",
         run.job.patches_made, printable(run.target.name).text, program_name);
  if (found.count > 0) {
    char places[kPlacesText];
    show_places(found, places);
    printf(run.applied.done ? "%s: done already: its patched form stands at %s.\n"
                            : "%s: its patched form stands at %s: applied before?\n",
           printable(run.target.name).text, places);
  }
  // Out at once, so that a later command of a command file that is killed or fails cannot take
  // the report of this one with it.
  check_standard_output();
  end_if_stopped(run.flushes);
}
