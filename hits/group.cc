// A command file's group of entries: their one pass over the target, and each entry's start and
// end as it is applied.
#include "hits/group.h"

#include <algorithm>
#include <cstring>

#include "display/progress.h"
#include "hits/match.h"
#include "platform/platform.h"
#include "search/search.h"
#include "target/target.h"

namespace {

// Adds a candidate at the position to the entry's, after the others.
void add_candidate(Group& group, int entry, off_t position) {
  GroupEntry& owner = group.entries[entry];
  const int index = group.candidate_count++;
  group.candidates[index] = position;
  group.next[index] = -1;
  if (owner.last >= 0) {
    group.next[owner.last] = index;
  } else {
    owner.first = index;
  }
  owner.last = index;
}

// Takes every chunk of the pass in file order and keeps its candidates with their entries, or
// notes it as crowded when it had more than it held; false when one cannot be read, when the
// group has no room for them, or when a stop signal came.
bool collect_candidates(Group& group, Scan& scan, Progress& progress) {
  group.candidate_count = 0;
  group.crowded_count = 0;
  for (int64_t chunk = scan.first_chunk; chunk < scan.chunks; ++chunk) {
    if (platform_stop_signal() != 0) return false;
    const ScanSlot& slot = take_chunk(scan, chunk);
    if (slot.length < 0) return false;
    if (slot.known < kScanChunk) {
      if (group.crowded_count == kGroupCrowded) return false;
      group.crowded[group.crowded_count++] = chunk;
      continue;
    }
    if (slot.count > kGroupCandidates - group.candidate_count) return false;
    const off_t start = static_cast<off_t>(chunk) * kScanChunk;
    for (int i = 0; i < slot.count; ++i) {
      add_candidate(group, group.text_entry[slot.text[i]], start + slot.at[i]);
    }
    update_progress(progress, std::min(start + kScanChunk, scan.size));
  }
  return true;
}

// Joins the ranges the entry just applied patched, in order, to the group's: both come in order,
// and the result has no two that touch.
void join_ranges(Group& group, const Patched& patched) {
  int count = 0, old = 0, added = 0;
  while (old < group.range_count || added < patched.count) {
    const bool take_old =
        added == patched.count ||
        (old < group.range_count && group.ranges[old].position <= patched.ranges[added].position);
    const PatchedRange range = take_old ? group.ranges[old++] : patched.ranges[added++];
    if (count > 0 && range.position <= group.joined[count - 1].end) {
      group.joined[count - 1].end = std::max(group.joined[count - 1].end, range.end);
    } else {
      group.joined[count++] = range;
    }
  }
  memcpy(group.ranges, group.joined, sizeof *group.ranges * static_cast<size_t>(count));
  group.range_count = count;
}

}  // namespace

bool add_to_group(Group& group, const char* text, const PatchJob& job,
                  const RunSettings& settings) {
  if (settings.confirming || settings.listing || settings.undo || job.expected_hits >= 0) {
    return false;
  }
  if (group.count == 0) {
    group.text_bytes = 0;
    group.search_bytes = 0;
  }
  const bool searched = job.search_length > 0 && !settings.anchored;
  const bool masked = job.search_mask != nullptr;
  const int text_bytes = static_cast<int>(strlen(text)) + 1;
  const int search_bytes = searched ? job.search_length * (masked ? 2 : 1) : 0;
  if (group.count == kGroupEntries || text_bytes > kGroupTextBytes - group.text_bytes ||
      search_bytes > kGroupSearchBytes - group.search_bytes) {
    return false;
  }
  GroupEntry& entry = group.entries[group.count++];
  entry.text = group.text_bytes;
  memcpy(group.texts + entry.text, text, static_cast<size_t>(text_bytes));
  group.text_bytes += text_bytes;
  entry.search = searched ? group.search_bytes : -1;
  entry.search_length = job.search_length;
  entry.masked = masked;
  entry.nocase = settings.nocase;
  if (searched) {
    const size_t length = static_cast<size_t>(job.search_length);
    memcpy(group.search + entry.search, job.search_text, length);
    if (masked) memcpy(group.search + entry.search + length, job.search_mask, length);
    group.search_bytes += search_bytes;
  }
  return true;
}

const char* entry_text(const Group& group, int entry) {
  return group.texts + group.entries[entry].text;
}

bool search_group(Group& group, Scan& scan, const Target& target, Progress& progress) {
  group.size = target.known_size;
  group.range_count = 0;
  const int workers = scan_workers(scan, target.fd, group.size, group.size);
  if (workers == 0) return false;
  // Entries with an empty search text or an anchor need no search.
  int texts = 0;
  for (int i = 0; i < group.count; ++i) {
    GroupEntry& entry = group.entries[i];
    entry.first = -1;
    entry.last = -1;
    if (entry.search < 0) continue;
    const uint8_t* needle = group.search + entry.search;
    plan_search(&scan.plans[texts], fastest_search_kernel(), needle,
                entry.masked ? needle + entry.search_length : nullptr,
                static_cast<size_t>(entry.search_length), entry.nocase);
    group.text_entry[texts++] = i;
  }
  if (texts == 0 || !start_pass(scan, target.fd, group.size, texts, 0, workers)) return false;
  start_progress(progress, target.fd, true);
  const bool complete = collect_candidates(group, scan, progress);
  end_progress(progress);
  end_pass(scan);
  return complete;
}

bool group_has_room(const Group& group) {
  return group.range_count <= kGroupRanges - kCommandPatches;
}

void start_group_entry(Group& group, int entry, Search& search, Target& target) {
  drop_view(target);
  search.pos = 0;
  // Each entry's command is parsed into the same buffer: its text is prepared anew.
  search.plan.needle = nullptr;
  // The entry's candidates stand for its pass, which no search starts again.
  search.passed = true;
  group.current = entry;
  group.cursor = group.entries[entry].first;
  start_patched(target.patched, true);
}

void end_group_entry(Group& group, Target& target) {
  settle_target(target);
  join_ranges(group, target.patched);
  start_patched(target.patched, false);
  group.current = -1;
}
