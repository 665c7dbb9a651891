// The list mode's lines, on standard output.
#include "modes/listing.h"

#include <cstdint>
#include <cstdio>

#include "common/printable.h"
#include "common/text_out.h"
#include "platform/platform.h"
#include "target/kept.h"
#include "target/target.h"

namespace {

// One byte of a list line: a blank and two lower-case hexadecimal digits.
char* put_byte(char* out, uint8_t byte) {
  *out = ' ';
  return put_hex_pair(out + 1, byte);
}

// One byte of the new text as the command gives it: a blank and two digits; ".." for a byte kept
// whole, as a wildcard after \h names it; a digit beside a "?" for one written half; the written
// bits and "&" and the mask of those bits for any other byte that keeps bits.
char* put_new_byte(char* out, uint8_t byte, uint8_t kept) {
  if (kept == 0) return put_byte(out, byte);
  if (kept == kKeptByte) return put_text(out, " ..");
  *out++ = ' ';
  if (kept == 0x0F || kept == 0xF0) {
    *out++ = kept == 0xF0 ? '?' : hex_digit(byte >> 4);
    *out++ = kept == 0x0F ? '?' : hex_digit(byte);
    return out;
  }
  out = put_hex_pair(out, byte);
  *out++ = '&';
  return put_hex_pair(out, static_cast<uint8_t>(~kept));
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
  // A blank and digits or dashes per old byte, a blank and up to five characters per new one,
  // and the arrow between them.
  char bytes[9 * kCommandTextSize + 8];
  char* out = bytes;
  for (int i = 0; i < length; ++i) out = i < found ? put_byte(out, old[i]) : put_text(out, " --");
  out = put_text(out, " ->");
  for (int i = 0; i < length; ++i) {
    out = put_new_byte(out, job.new_text[i], job.new_mask != nullptr ? job.new_mask[i] : 0);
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
