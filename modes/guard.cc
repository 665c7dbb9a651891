// The guard on the number of hits, the count of an =N before anything is patched, and the look
// for a command's applied form.
#include "modes/guard.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "common/errors.h"
#include "common/printable.h"
#include "hits/match.h"
#include "modes/context.h"
#include "platform/platform.h"
#include "target/target.h"

namespace {

void note_place(Places& places, off_t at) {
  if (places.count < kShownPlaces) places.at[places.count] = at;
  ++places.count;
}

// Lays the new bytes over the search text where the patch puts them, relative to a hit's start,
// into the form; false when that gives no form to look for: the command searches nothing or
// writes nothing, its patch lies too far from its hit for one search text to span both, or the
// form is the search text itself.
bool make_applied_form(const PatchJob& job, AppliedForm& form) {
  const int length = job.search_length;
  if (length == 0 || job.new_length == 0) return false;
  // Where the patch starts, counted from the hit's start.
  const off_t patch = job.offset + length;
  if (patch <= -kCommandTextSize || patch >= kCommandTextSize) return false;
  const int at = static_cast<int>(patch);
  const int from = std::min(0, at);
  const int to = std::max(length, at + job.new_length);
  if (to - from >= kCommandTextSize) return false;
  bool open = false;
  for (int i = from; i < to; ++i) {
    uint8_t byte = 0, bits = 0xFF;
    if (i >= 0 && i < length) {
      byte = job.search_text[i];
      bits = job.search_mask != nullptr ? job.search_mask[i] : 0;
    }
    if (i - at >= 0 && i - at < job.new_length) {
      const uint8_t kept = job.new_mask != nullptr ? job.new_mask[i - at] : 0;
      byte = static_cast<uint8_t>((byte & kept) | (job.new_text[i - at] & ~kept));
      bits &= kept;
    }
    form.bytes[i - from] = byte;
    form.mask[i - from] = bits;
    open = open || bits != 0;
  }
  const size_t size = static_cast<size_t>(to - from);
  const bool same =
      from == 0 && to == length && memcmp(form.bytes, job.search_text, size) == 0 &&
      (job.search_mask != nullptr ? memcmp(form.mask, job.search_mask, size) == 0 : !open);
  if (same) return false;
  form.back = -from;
  form.job = job;
  form.job.search_text = form.bytes;
  form.job.search_mask = open ? form.mask : nullptr;
  form.job.search_length = static_cast<int16_t>(to - from);
  form.job.hits_left = -1;
  form.job.anchor = job.anchor + from;
  return true;
}

}  // namespace

void look_for_applied_form(Run& run, long most) {
  AppliedForm& form = run.applied;
  form.found.count = 0;
  if (!make_applied_form(run.job, form)) return;
  restart_search(run.search, run.scan);
  while (form.found.count < most && platform_stop_signal() == 0) {
    const off_t at =
        next_other_hit(run.search, run.target, run.scan, run.progress, form.job, run.settings);
    if (at < 0) break;
    note_place(form.found, at + form.back);
  }
  restart_search(run.search, run.scan);
}

void show_places(const Places& places, char* text) {
  char* out = text;
  const long shown = std::min<long>(places.count, kShownPlaces);
  for (long i = 0; i < shown; ++i) {
    out += snprintf(out, 24, "%s0x%llx", i == 0 ? "" : ", ",
                    static_cast<unsigned long long>(places.at[i]));
  }
  snprintf(out, 8, "%s", places.count > shown ? ", ..." : "");
}

void check_hit_count(Run& run) {
  const PatchJob& job = run.job;
  Target& target = run.target;
  if (job.expected_hits < 0) return;
  // The hit countdown lets a command visit as many hits as its value read as unsigned 16 bits:
  // one for an empty search text, 65,535 for any other.
  const long most_hits = static_cast<uint16_t>(job.hits_left);
  Places counted = {0, {}};
  while (counted.count < most_hits && counted.count <= job.expected_hits) {
    const off_t at = next_job_hit(run);
    if (at < 0) break;
    note_place(counted, at);
  }
  restart_search(run.search, run.scan);
  // A stop signal cut the count short; the run ends by it, having written nothing.
  if (platform_stop_signal() != 0) return;
  // A count that a failed read cut short says nothing about the file.
  if (target.read_error != 0) {
    fail(ExitCode::hit_count_mismatch, "cannot read file %s to count its hits: %s",
         printable(target.name).text, system_reason(target.read_error));
  }
  if (counted.count == job.expected_hits) return;
  char places[kPlacesText];
  char found[kPlacesText + 64] = "";
  if (counted.count > 0) {
    show_places(counted, places);
    snprintf(found, sizeof found, " (at %s)", places);
  } else {
    look_for_applied_form(run, job.expected_hits + 1L);
    if (platform_stop_signal() != 0) return;
    if (run.settings.done_check && run.applied.found.count == job.expected_hits) {
      run.applied.done = true;
      return;
    }
    if (run.applied.found.count > 0) {
      show_places(run.applied.found, places);
      snprintf(found, sizeof found, "; its patched form stands at %s (applied before?)", places);
    }
  }
  fail(ExitCode::hit_count_mismatch, "expected %d hits in %s, found %ld%s", job.expected_hits,
       printable(target.name).text, counted.count, found);
}

void end_unopened_guard(const PatchJob& job, const char* name, int reason) {
  fail(ExitCode::hit_count_mismatch, "expected %d hits in %s, found none: cannot open file %s: %s",
       job.expected_hits, printable(name).text, printable(name).text, system_reason(reason));
}
