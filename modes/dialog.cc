// The confirming mode's steps: the "Search:" display, the Y/N/Q dialog at a patch position with
// the old and new bytes, and the not-found display.
#include "modes/dialog.h"

#include <algorithm>
#include <cstdio>

#include "common/ascii.h"
#include "common/errors.h"
#include "display/display.h"
#include "modes/context.h"
#include "platform/platform.h"
#include "target/kept.h"
#include "target/target.h"

namespace {

// The bytes around a patch position that the dialog shows. Its widest window, for a replacement
// of 1,024 bytes (more than a command text holds) that starts 31 bytes into it, is 1,072 bytes.
constexpr int kContextSize = 1074;
static_assert((kCommandTextSize + 2 * kDumpRowBytes - 1) / kDumpRowBytes * kDumpRowBytes +
                  2 * kDumpRowBytes <=
              kContextSize);

// The distance from the patch position back to the start of its window: to the start of the
// row before the position's row, or to position 0 within the first row.
int window_back(off_t patch_position) {
  int back = -static_cast<int>(patch_position % kDumpRowBytes);
  if (patch_position >= kDumpRowBytes) back -= kDumpRowBytes;
  return back;
}

// The window's length: the span from its start to the replacement's end rounded down to whole
// rows, plus two rows, so that a row follows the row of the replacement's last byte.
int window_length(int new_length, int back) {
  const int span = new_length - back;
  return span - span % kDumpRowBytes + 2 * kDumpRowBytes;
}

// Reads keys until Y, N or Q in either case and returns it in upper case. The end of the input
// answers Q, so that a script that runs out of answers ends the run instead of hanging it. A stop
// signal noted before the wait, such as the SIGPIPE of the question's own output, gets no question:
// kNoAnswer, and the run ends by it with its files safe.
char read_answer() {
  fflush(stdout);
  for (;;) {
    if (platform_stop_signal() != 0) return kNoAnswer;
    const int key = platform_read_key();
    if (key < 0) return 'Q';
    const uint8_t answer = ascii_upper(static_cast<uint8_t>(key));
    if (answer == 'Y' || answer == 'N' || answer == 'Q') return static_cast<char>(answer);
  }
}

// "Old:" and "New:" for a new text that keeps bits. Old highlights only the bytes the patch
// writes, whole or in part. New shows the range as the patch leaves it: those bytes highlighted,
// the ones kept whole as the file holds them, normal, and filler at a kept place that lies past
// the end of the file even after the patch.
void show_kept_patch(const PatchJob& job, const uint8_t* context, off_t patch_position,
                     off_t window_start, int read) {
  Mark marks[kContextSize];         // how each byte of the two dumps is drawn
  uint8_t shown[kCommandTextSize];  // the range as the patch leaves it
  const int at = static_cast<int>(patch_position - window_start);  // the patch's first index
  for (int i = 0; i < read; ++i) {
    const int place = i - at;
    const bool written = place >= 0 && place < job.new_length && job.new_mask[place] != kKeptByte;
    marks[i] = written ? Mark::highlight : Mark::normal;
  }
  dump_marked(context, marks, read, window_start);

  fputs("New:", stdout);
  const int existing = read > at ? read - at : 0;  // places of the range the file holds now
  put_patched_bytes(job, 0, job.new_length, context + at, existing, shown);
  int last_written = -1;
  for (int i = 0; i < job.new_length; ++i) {
    if (job.new_mask[i] != kKeptByte) last_written = i;
  }
  for (int i = 0; i < job.new_length; ++i) {
    if (job.new_mask[i] != kKeptByte) {
      marks[i] = Mark::highlight;
    } else {
      marks[i] = i < existing || i < last_written ? Mark::normal : Mark::unknown;
    }
  }
  dump_marked(shown, marks, job.new_length, patch_position);
}

}  // namespace

void show_hit(const Run& run, off_t hit_start) {
  const PatchJob& job = run.job;
  fputs("Search:", stdout);
  if (job.search_mask == nullptr) {
    dump_bytes(job.search_text, job.search_length, hit_start, 0, job.search_length);
    return;
  }
  // The bytes the hit holds, which the search text does not name at its wildcard places.
  uint8_t shown[kCommandTextSize];
  const int count = static_cast<int>(
      std::max<ssize_t>(0, read_target(run.target, hit_start, shown, job.search_length)));
  dump_bytes(shown, count, hit_start, 0, count);
}

char ask_patch(const Run& run, off_t patch_position) {
  const PatchJob& job = run.job;
  uint8_t context[kContextSize];  // the bytes around the patch position
  const int back = window_back(patch_position);
  const off_t window_start = patch_position + back;
  // A read error shows no old bytes, as the end of the file does.
  const int read = static_cast<int>(std::max<ssize_t>(
      0, read_target(run.target, window_start, context, window_length(job.new_length, back))));
  fputs("Old:", stdout);
  if (job.new_mask == nullptr) {
    dump_bytes(context, read, window_start, -back, job.new_length - back - 1);
    fputs("New:", stdout);
    dump_bytes(job.new_text, job.new_length, patch_position, 0, job.new_length);
  } else {
    show_kept_patch(job, context, patch_position, window_start, read);
  }
  fputs("Change [Y/N/Q]? ", stdout);
  set_output_line_open(true);
  const char answer = read_answer();
  if (answer == kNoAnswer) return answer;
  printf("%c", answer);
  if (answer == 'N') fputs(" - NOT patched.\n", stdout);
  if (answer == 'Q') fputs(" - Quitting: no further patches.\n", stdout);
  if (answer != 'Y') set_output_line_open(false);
  return answer;
}

void show_not_found(const PatchJob& job) {
  fputs("Search:", stdout);
  if (job.search_mask == nullptr) {
    dump_bytes(job.search_text, job.search_length, 0, 0, job.search_length);
  } else {
    // No hit gives the wildcards a byte; they are drawn as filler, and so are the places that
    // leave some bits open.
    Mark marks[kCommandTextSize];
    for (int i = 0; i < job.search_length; ++i) {
      marks[i] = job.search_mask[i] != 0 ? Mark::unknown : Mark::highlight;
    }
    dump_marked(job.search_text, marks, job.search_length, 0);
  }
  fputs("Not found.\n", stdout);
}
