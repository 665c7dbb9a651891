// The list mode's lines, on standard output.
#include "modes/listing.h"

#include <cstdint>
#include <cstdio>

#include "common/printable.h"
#include "common/text_out.h"
#include "platform/platform.h"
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

void list_patch(const Target& target, const PatchJob& job, off_t hit_start, off_t patch_position) {
  // The bytes the patch would overwrite, as far as the file holds them. A replacement is never
  // longer than the command text it was decoded from.
  uint8_t old[kCommandTextSize];
  const int length = job.new_length;
  const ssize_t found = read_target(target, patch_position, old, length);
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
  start_list_line(target, hit_start);
  printf("patch at 0x%llx:", static_cast<unsigned long long>(patch_position));
  fwrite(bytes, 1, static_cast<size_t>(out - bytes), stdout);
}

void list_skipped(const Target& target, off_t hit_start, const char* where) {
  start_list_line(target, hit_start);
  printf("patch %s: skipped\n", where);
}
