// The list mode's lines and the guard on the number of hits.
#include "modes/guard.h"

#include <cstdint>
#include <cstdio>

#include "common/common.h"
#include "common/errors.h"
#include "common/printable.h"
#include "common/text_out.h"
#include "modes/context.h"
#include "modes/run_job.h"
#include "platform/platform.h"
#include "search/match.h"
#include "target/target.h"

namespace {

// One byte of a list line: a blank and two lower-case hexadecimal digits.
char* put_byte(char* out, uint8_t byte) {
  *out = ' ';
  return put_hex_pair(out + 1, byte);
}

// Starts a list line on standard output; a progress line on the terminal is erased first, so that
// the two never share a line. It comes back at its next update.
void start_list_line(const Target& target, off_t hit_start) {
  platform_clear_progress();
  printf("%s: hit at 0x%llx, ", printable(target.name).text,
         static_cast<unsigned long long>(hit_start));
}

}  // namespace

void check_hit_count(Run& run) {
  const PatchJob& job = run.job;
  Target& target = run.target;
  if (job.expected_hits < 0) return;
  // The hit countdown lets a command visit as many hits as its value read as unsigned 16 bits:
  // one for an empty search text, 65,535 for any other.
  const long most_hits = static_cast<uint16_t>(job.hits_left);
  long hits = 0;
  while (hits < most_hits && hits <= job.expected_hits && next_hit(run) >= 0) ++hits;
  restart_search(run);
  // A stop signal cut the count short; the run ends by it, having written nothing.
  if (platform_stop_signal() != 0) return;
  // A count that a failed read cut short says nothing about the file.
  if (target.read_error != 0) {
    fail(ExitCode::hit_count_mismatch, "cannot read file %s to count its hits: %s",
         printable(target.name).text, system_reason(target.read_error));
  }
  if (hits != job.expected_hits) {
    fail(ExitCode::hit_count_mismatch, "expected %d hits in %s, found %ld", job.expected_hits,
         printable(target.name).text, hits);
  }
}

void list_patch(const Run& run, off_t hit_start, off_t patch_position) {
  const PatchJob& job = run.job;
  // The bytes the patch would overwrite, as far as the file holds them. A replacement is never
  // longer than the command text it was decoded from.
  uint8_t old[kCommandTextSize];
  const int length = job.new_length;
  const ssize_t found = read_target(run.target, patch_position, old, length);
  // Two blanks and digits or dashes per byte, old and new, and the arrow between them.
  char bytes[6 * kCommandTextSize + 8];
  char* out = bytes;
  for (int i = 0; i < length; ++i) out = i < found ? put_byte(out, old[i]) : put_text(out, " --");
  out = put_text(out, " ->");
  // A kept byte is not written; it shows as the pair of dots that names it after \h.
  for (int i = 0; i < length; ++i) {
    const bool kept = job.new_mask != nullptr && job.new_mask[i] != 0;
    out = kept ? put_text(out, " ..") : put_byte(out, job.new_text[i]);
  }
  *out++ = '\n';
  start_list_line(run.target, hit_start);
  printf("patch at 0x%llx:", static_cast<unsigned long long>(patch_position));
  fwrite(bytes, 1, static_cast<size_t>(out - bytes), stdout);
}

void list_skipped(const Run& run, off_t hit_start, const char* where) {
  start_list_line(run.target, hit_start);
  printf("patch %s: skipped\n", where);
}
