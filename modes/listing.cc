// The list mode's lines, on standard output.
#include "modes/listing.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/printable.h"
#include "common/text_out.h"
#include "json/json.h"
#include "modes/guard.h"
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

// A JSON line holds a name whose every byte is escaped as \u00XX, and as many old and new bytes.
static_assert(kJsonLineSize >= 6 * kNameSize + 12 * kCommandTextSize + 1024);

// Starts the JSON line of a hit or a summary on the target: its type and, in its data, the name.
void start_json_line(JsonLine& line, const char* type, const Target& target) {
  json_start(line);
  json_string(line, "type", type);
  json_open_object(line, "data");
  json_bytes(line, "target", reinterpret_cast<const uint8_t*>(target.name), strlen(target.name));
}

// Ends the JSON line and writes it out, the progress line erased first.
void end_json_line(JsonLine& line) {
  json_close_object(line);
  json_end(line);
  platform_clear_progress();
  fwrite(line.text, 1, line.length, stdout);
}

// The JSON line of a patch: old holds the file's bytes at the patch position, found of them.
void json_patch(const Target& target, const PatchJob& job, off_t hit_start, off_t patch_position,
                const uint8_t* old, int found) {
  const int length = job.new_length;
  uint8_t after[kCommandTextSize];  // the range as the patch leaves it
  if (job.new_mask != nullptr) put_patched_bytes(job, 0, length, old, found, after);
  JsonLine line;
  start_json_line(line, "hit", target);
  json_number(line, "hit", hit_start);
  json_number(line, "patch", patch_position);
  json_bytes(line, "old", old, static_cast<size_t>(found));
  json_bytes(line, "new", job.new_mask != nullptr ? after : job.new_text,
             static_cast<size_t>(length));
  if (job.new_mask != nullptr) {
    int64_t kept[kCommandTextSize];
    for (int i = 0; i < length; ++i) kept[i] = job.new_mask[i];
    json_numbers(line, "kept", kept, static_cast<size_t>(length));
  }
  end_json_line(line);
}

}  // namespace

void list_patch(const Target& target, const PatchJob& job, off_t hit_start, off_t patch_position,
                bool json) {
  // The bytes the patch would overwrite, as far as the file holds them. A replacement is never
  // longer than the command text it was decoded from.
  uint8_t old[kCommandTextSize];
  const int length = job.new_length;
  const ssize_t found = read_target(target, patch_position, old, length);
  if (json) {
    json_patch(target, job, hit_start, patch_position, old,
               static_cast<int>(found < 0 ? 0 : found));
    return;
  }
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

void list_skipped(const Target& target, off_t hit_start, const char* where, bool json) {
  if (!json) {
    start_list_line(target, hit_start);
    printf("patch %s: skipped\n", where);
    return;
  }
  JsonLine line;
  start_json_line(line, "hit", target);
  json_number(line, "hit", hit_start);
  json_string(line, "skipped", where);
  end_json_line(line);
}

void json_summary(const Target& target, const CommandSummary& summary) {
  JsonLine line;
  start_json_line(line, "summary", target);
  json_number(line, "patches", summary.patches);
  json_bool(line, "listed", summary.listed);
  json_bool(line, "done", summary.done);
  int64_t places[kShownPlaces];
  for (int i = 0; i < summary.patched_form_count; ++i) places[i] = summary.patched_form[i];
  json_numbers(line, "patched_form", places, static_cast<size_t>(summary.patched_form_count));
  end_json_line(line);
}

void list_fix(const Target& target, const char* algorithm, const FixRange& range,
              const uint8_t* old, const uint8_t* value, int width, bool json) {
  if (json) {
    JsonLine line;
    start_json_line(line, "fix", target);
    json_string(line, "algorithm", algorithm);
    json_number(line, "from", range.from);
    json_number(line, "to", range.to);
    json_number(line, "at", range.at);
    json_bytes(line, "old", old, static_cast<size_t>(width));
    json_bytes(line, "new", value, static_cast<size_t>(width));
    end_json_line(line);
    return;
  }
  char bytes[2 * 3 * kFixWidest + 8];
  char* out = put_hex_bytes(bytes, old, width);
  out = put_text(out, " -> ");
  out = put_hex_bytes(out, value, width);
  *out++ = '\n';
  platform_clear_progress();
  printf("%s: fix %s 0x%llx-0x%llx at 0x%llx: ", printable(target.name).text, algorithm,
         static_cast<unsigned long long>(range.from), static_cast<unsigned long long>(range.to),
         static_cast<unsigned long long>(range.at));
  fwrite(bytes, 1, static_cast<size_t>(out - bytes), stdout);
}
