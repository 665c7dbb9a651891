// The confirming mode's steps: the "Search:" display, the Y/N/Q dialog at a patch position with
// the old and new bytes, and the not-found display.
#include "patch/dialog.h"

#include <cstdio>

#include "common/state.h"
#include "display/display.h"
#include "patch/patch.h"
#include "platform/platform.h"

namespace {

constexpr int kRowBytes = 16;

// The widest window, for a replacement as long as a whole command text, fits the context buffer.
static_assert((kCommandTextSize + 2 * kRowBytes - 1) / kRowBytes * kRowBytes + 2 * kRowBytes <=
              kContextSize);

// The distance from the patch position back to the start of its window: to the start of the
// row before the position's row, or to position 0 within the first row.
int window_back(off_t patch_position) {
  int back = -static_cast<int>(patch_position % kRowBytes);
  if (patch_position >= kRowBytes) back -= kRowBytes;
  return back;
}

// The window's length: the span from its start to the replacement's end rounded down to whole
// rows, plus two rows, so that a row follows the row of the replacement's last byte.
int window_length(int new_length, int back) {
  const int span = new_length - back;
  return span - span % kRowBytes + 2 * kRowBytes;
}

// Reads keys until Y, N or Q in either case and returns it in upper case. The end of the input
// answers Q, so that a script that runs out of answers ends the run instead of hanging it.
char read_answer() {
  fflush(stdout);
  for (;;) {
    int key = platform_read_key();
    if (key < 0) return 'Q';
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    if (key == 'Y' || key == 'N' || key == 'Q') return static_cast<char>(key);
  }
}

}  // namespace

void show_hit(const PatchJob* job, off_t hit_start) {
  fputs("Search:", stdout);
  dump_bytes(job->search_text, job->search_length, hit_start, 0, job->search_length);
}

char ask_patch(Target* target, const PatchJob* job, off_t patch_position) {
  const int back = window_back(patch_position);
  const off_t window_start = patch_position + back;
  const int read =
      read_target(target, window_start, context_buffer, window_length(job->new_length, back));
  fputs("Old:", stdout);
  dump_bytes(context_buffer, read, window_start, -back, job->new_length - back - 1);
  fputs("New:", stdout);
  dump_bytes(job->new_text, job->new_length, patch_position, 0, job->new_length);
  fputs("Change [Y/N/Q]? ", stdout);
  const char answer = read_answer();
  printf("%c", answer);
  if (answer == 'N') fputs(" - NOT patched.\n", stdout);
  if (answer == 'Q') fputs(" - Quitting: no further patches.\n", stdout);
  return answer;
}

void show_not_found(const PatchJob* job) {
  fputs("Search:", stdout);
  dump_bytes(job->search_text, job->search_length, 0, 0, job->search_length);
  fputs("Not found.\n", stdout);
}
