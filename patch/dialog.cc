// The confirming mode's steps: the "Search:" display, the Y/N/Q dialog at a patch position with
// the old and new bytes, and the not-found display.
#include "patch/dialog.h"

#include <algorithm>
#include <cstdio>

#include "common/ascii.h"
#include "common/errors.h"
#include "common/state.h"
#include "display/display.h"
#include "patch/patch.h"
#include "platform/platform.h"

namespace {

// The bytes around a patch position that the dialog shows. Its widest window, for a replacement
// of 1,024 bytes (more than a command text holds) that starts 31 bytes into it, is 1,072 bytes.
constexpr int kContextSize = 1074;
static_assert((kCommandTextSize + 2 * kDumpRowBytes - 1) / kDumpRowBytes * kDumpRowBytes +
                  2 * kDumpRowBytes <=
              kContextSize);

uint8_t context_buffer[kContextSize];  // the bytes around the current patch position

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
// answers Q, so that a script that runs out of answers ends the run instead of hanging it.
char read_answer() {
  fflush(stdout);
  for (;;) {
    const int key = platform_read_key();
    if (key < 0) return 'Q';
    const uint8_t answer = ascii_upper(static_cast<uint8_t>(key));
    if (answer == 'Y' || answer == 'N' || answer == 'Q') return static_cast<char>(answer);
  }
}

}  // namespace

void show_hit(off_t hit_start) {
  fputs("Search:", stdout);
  dump_bytes(job.search_text, job.search_length, hit_start, 0, job.search_length);
}

char ask_patch(off_t patch_position) {
  const int back = window_back(patch_position);
  const off_t window_start = patch_position + back;
  // A read error shows no old bytes, as the end of the file does.
  const int read = static_cast<int>(std::max<ssize_t>(
      0, read_target(window_start, context_buffer, window_length(job.new_length, back))));
  fputs("Old:", stdout);
  dump_bytes(context_buffer, read, window_start, -back, job.new_length - back - 1);
  fputs("New:", stdout);
  dump_bytes(job.new_text, job.new_length, patch_position, 0, job.new_length);
  fputs("Change [Y/N/Q]? ", stdout);
  set_output_line_open(true);
  const char answer = read_answer();
  printf("%c", answer);
  if (answer == 'N') fputs(" - NOT patched.\n", stdout);
  if (answer == 'Q') fputs(" - Quitting: no further patches.\n", stdout);
  if (answer != 'Y') set_output_line_open(false);
  return answer;
}

void show_not_found() {
  fputs("Search:", stdout);
  dump_bytes(job.search_text, job.search_length, 0, 0, job.search_length);
  fputs("Not found.\n", stdout);
}
