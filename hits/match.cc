// The search for the job's hits through the target: by the main thread alone, which refills the
// buffer as it goes; from the candidates that worker threads found in the file as it was, made
// exact next to every patch; or at the one position that an anchored command names.
#include "hits/match.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "display/progress.h"
#include "hits/group.h"
#include "platform/platform.h"
#include "search/scan.h"
#include "search/search.h"
#include "target/target.h"

namespace {

constexpr off_t kNoPosition = std::numeric_limits<off_t>::max();
// Returned by the searches of the candidates: no hit before the candidate, which the search
// position has passed, or before the last hit start the candidates know of, where the main thread
// searches on alone.
constexpr off_t kNotYet = -2;
constexpr off_t kBeyondKnown = -3;
// Positions that the candidates' search looks at a piece at a time, outside the view.
constexpr int kSearchPiece = 4096;

// The parts of the run that one search for the next hit works on, as next_hit was given them.
struct Hunt {
  Search& search;
  Target& target;
  Scan& scan;
  Group* group;  // the group whose candidates the hits come through, nullptr for none
  Progress& progress;
  const PatchJob& job;
  const RunSettings& settings;
};

// Prepares the job's search text for the target: a command searches for the same bytes at every
// hit, so they are prepared once per target.
void plan_job(SearchPlan& plan, const PatchJob& job, const RunSettings& settings) {
  if (plan.needle != job.search_text || plan.mask != job.search_mask ||
      plan.length != static_cast<size_t>(job.search_length) || plan.nocase != settings.nocase) {
    plan_search(&plan, fastest_search_kernel(), job.search_text, job.search_mask,
                static_cast<size_t>(job.search_length), settings.nocase);
  }
}

// For a text that zeros cannot match, on a sparse target: the hit starts from the search position
// on whose windows reach into a hole that begins at the view's end, among the view's last bytes and
// the hole's zeros; then the search position moves past the starts whose windows lie wholly in
// the hole, whose bytes are never read. Returns the hit, kNotYet when the position moved, or
// kBeyondKnown when no hole follows.
off_t pass_hole(Hunt& hunt) {
  Search& search = hunt.search;
  const Target& target = hunt.target;
  const off_t length = static_cast<off_t>(search.plan.length);
  const bool in_view = search.pos >= target.view_start && search.pos < view_end(target);
  const off_t from = in_view ? view_end(target) : search.pos;
  off_t end = 0;
  if (!target.sparse || matches_zeros(search.plan) || !in_hole(target, from, &end) ||
      end - from < length) {
    return kBeyondKnown;
  }
  if (in_view) {
    uint8_t edge[2 * kCommandTextSize] = {};
    const size_t kept = static_cast<size_t>(from - search.pos);
    memcpy(edge, target.view + (search.pos - target.view_start), kept);
    const size_t hit = search_planned(search.plan, edge, kept + search.plan.length - 1);
    if (hit != kNoHit) return search.pos + static_cast<off_t>(hit);
  }
  search.pos = end - (length - 1);
  return kNotYet;
}

// Finds the job's search text from the search position on by the main thread alone and returns
// where the hit starts, or -1 when the file ends first; the search position is left behind the
// last byte searched. The holes of a sparse file are passed over, for a text that zeros cannot
// match, without reading them.
off_t search_alone(Hunt& hunt) {
  Search& search = hunt.search;
  Target& target = hunt.target;
  const int length = hunt.job.search_length;
  for (;;) {
    if (search.pos >= target.view_start && search.pos + length <= view_end(target)) {
      const size_t at = static_cast<size_t>(search.pos - target.view_start);
      const size_t hit = search_planned(search.plan, target.view + at, target.view_length - at);
      if (hit != kNoHit) return search.pos + static_cast<off_t>(hit);
      // No hit starts before this point; the bytes from here on may begin one that the next
      // read completes.
      search.pos = view_end(target) - (length - 1);
    }
    // A signal that stops the run ends the search before the next part of the file is read.
    if (platform_stop_signal() != 0) return -1;
    const off_t past = pass_hole(hunt);
    if (past >= 0) return past;
    if (past == kNotYet) continue;
    if (!fill_view(target, search.pos)) return -1;
    update_progress(hunt.progress, view_end(target));
  }
}

// Positions, from from up to to, not included, whose search window the candidates cannot vouch
// for.
struct Span {
  off_t from;
  off_t to;
};
constexpr Span kNoSpan = {kNoPosition, kNoPosition};

// The positions whose window of the search text overlaps the bytes from position up to end.
Span window_span(const SearchPlan& plan, off_t position, off_t end) {
  return Span{position - static_cast<off_t>(plan.length - 1), end};
}

Span earlier(Span a, Span b) {
  return b.from < a.from ? b : a;
}

// The first span over the command's own patches that ends after from. As later calls ask from no
// earlier position, the ranges that end before it are passed for good.
Span own_span(Patched& patched, const SearchPlan& plan, off_t from) {
  while (patched.first < patched.count && patched.ranges[patched.first].end <= from) {
    ++patched.first;
  }
  if (patched.first == patched.count) return kNoSpan;
  const PatchedRange& range = patched.ranges[patched.first];
  return window_span(plan, range.position, range.end);
}

// For a target read through the overlay, the first span over its bytes that ends after from: the
// earlier commands' patches of a dry run, and this one's written back.
Span overlay_span(const Target& target, const SearchPlan& plan, off_t from) {
  OverlayRun found;
  if (target.overlay == nullptr ||
      !overlay_run_after(*target.overlay, target.overlay_file, from, &found)) {
    return kNoSpan;
  }
  return window_span(plan, found.position, found.position + found.length);
}

// In a command file's group, the first span over the patches of the entries applied before this
// one that ends after from; their ranges are apart and in order.
Span group_span(const Group& group, const SearchPlan& plan, off_t from) {
  const PatchedRange* end = group.ranges + group.range_count;
  const PatchedRange* found = std::upper_bound(
      group.ranges, end, from, [](off_t at, const PatchedRange& range) { return at < range.end; });
  return found == end ? kNoSpan : window_span(plan, found->position, found->end);
}

// In a command file's group, the hit starts of the first chunk crowded with candidates that ends
// after from, which the main thread searches itself.
Span crowded_span(const Group& group, off_t from) {
  const int64_t* end = group.crowded + group.crowded_count;
  const int64_t* found = std::upper_bound(group.crowded, end, from / kScanChunk - 1);
  if (found == end) return kNoSpan;
  const off_t start = static_cast<off_t>(*found) * kScanChunk;
  return Span{start, start + kScanChunk};
}

// The hit starts of the chunk held from which on the workers had no room for its candidates.
Span unknown_span(const Scan& scan, off_t end) {
  const ScanSlot& slot = scan.slots[scan.held % scan.slot_count];
  if (slot.known == kScanChunk) return kNoSpan;
  return Span{static_cast<off_t>(scan.held) * kScanChunk + slot.known, end};
}

// The first span that ends after from, of those the candidates cannot vouch for before end.
Span next_unsure(Hunt& hunt, off_t from, off_t end) {
  const SearchPlan& plan = hunt.search.plan;
  Span span =
      earlier(own_span(hunt.target.patched, plan, from), overlay_span(hunt.target, plan, from));
  if (hunt.group != nullptr) {
    span = earlier(span,
                   earlier(group_span(*hunt.group, plan, from), crowded_span(*hunt.group, from)));
  }
  if (hunt.scan.active) span = earlier(span, unknown_span(hunt.scan, end));
  return span;
}

// The first position from from on, below to, where the search text stands in the file as it is
// now; kNotYet when there is none, -1 after a failed read, which is the target's read error.
off_t search_now(Target& target, const SearchPlan& plan, off_t from, off_t to) {
  const off_t tail = static_cast<off_t>(plan.length) - 1;  // bytes of the last window past to
  // The view holds the file as it is now.
  if (from >= target.view_start && to + tail <= view_end(target)) {
    const size_t at = static_cast<size_t>(from - target.view_start);
    const size_t hit =
        search_planned(plan, target.view + at, static_cast<size_t>(to - from + tail));
    return hit == kNoHit ? kNotYet : from + static_cast<off_t>(hit);
  }
  uint8_t piece[kSearchPiece + kCommandTextSize];
  while (from < to) {
    const off_t piece_to = std::min(to, from + kSearchPiece);
    const int wanted = static_cast<int>(piece_to - from + tail);
    const ssize_t found = read_target(target, from, piece, wanted);
    if (found < 0) {
      target.read_error = errno;
      return -1;
    }
    const size_t hit = search_planned(plan, piece, static_cast<size_t>(found));
    if (hit != kNoHit) return from + static_cast<off_t>(hit);
    if (found < wanted) break;
    from = piece_to;
  }
  return kNotYet;
}

// One step of the search for the first hit from the search position on, before end, where
// candidate, at most end, is the next place at which the workers found the search text in the
// file as it was. A candidate before every span the workers cannot vouch for, those whose windows
// the command's patches or the overlay changed and those they had no room for, is a hit. Else the
// first such span is searched in the file as it is now, the candidates in it with it. Returns the
// hit; or kNotYet, with the search position moved past that span, or to end; or -1 after a failed
// read.
off_t exact_hit(Hunt& hunt, off_t candidate, off_t end) {
  Search& search = hunt.search;
  const Span span = next_unsure(hunt, search.pos, end);
  if (candidate < span.from && candidate < end) return candidate;
  if (span.from >= end) {
    search.pos = end;
    return kNotYet;
  }
  const off_t to = std::min(span.to, end);
  const off_t hit = search_now(hunt.target, search.plan, std::max(span.from, search.pos), to);
  if (hit == kNotYet) search.pos = to;
  return hit;
}

// For a pass whose texts zeros cannot match, on a sparse target: moves the search position past
// the hit starts whose windows lie wholly in a hole of many chunks that begins there, and the pass
// with it. Returns whether it moved them.
bool pass_scanned_hole(Hunt& hunt) {
  Search& search = hunt.search;
  Scan& scan = hunt.scan;
  off_t end = 0;
  if (!scan.sparse || scan.zeros || !in_hole(hunt.target, search.pos, &end) ||
      end - search.pos < off_t{kHoleChunks} * kScanChunk) {
    return false;
  }
  search.pos = end - static_cast<off_t>(search.plan.length - 1);
  // The view leaves its chunk's slot before the workers fill it anew.
  drop_view(hunt.target);
  move_pass(scan, search.pos);
  return true;
}

// Takes the hits from the candidates of the running pass, chunk after chunk. Returns the hit, -1
// when a chunk cannot be read or a signal stops the run, or kBeyondKnown once the search position
// passes the last hit start the pass searched.
off_t find_scanned(Hunt& hunt) {
  Search& search = hunt.search;
  Target& target = hunt.target;
  Scan& scan = hunt.scan;
  const off_t hit_end = scan.size - static_cast<off_t>(search.plan.length) + 1;
  for (;;) {
    if (search.pos >= hit_end) return kBeyondKnown;
    const int64_t chunk = search.pos / kScanChunk;
    if (chunk != scan.held && pass_scanned_hole(hunt)) continue;
    if (chunk != scan.held) {
      // A signal that stops the run ends the search before the next chunk is taken.
      if (platform_stop_signal() != 0 || !view_chunk(target, scan, chunk)) return -1;
      update_progress(hunt.progress, view_end(target));
    }
    const ScanSlot& slot = scan.slots[scan.held % scan.slot_count];
    const off_t start = static_cast<off_t>(chunk) * kScanChunk;
    const off_t end = std::min(start + kScanChunk, hit_end);
    while (scan.next < slot.count && start + slot.at[scan.next] < search.pos) ++scan.next;
    const off_t candidate = scan.next < slot.count ? start + slot.at[scan.next] : end;
    const off_t hit = exact_hit(hunt, candidate, end);
    if (hit != kNotYet) return hit;
  }
}

// The part of the file that the view is to hold for the group's entry's next candidate: from the
// first byte whose search window reaches it to the last byte of the windows of the candidates
// that one buffer fill reaches, so that their patches wait there and are written back together,
// as those of a single command are, and the searches again over them find their bytes there.
Span grouped_fill(const Group& group, const SearchPlan& plan) {
  const off_t tail = static_cast<off_t>(plan.length) - 1;
  const off_t from = std::max<off_t>(0, group.candidates[group.cursor] - tail);
  const off_t reach = from + kWindowRead - 2 * tail - 1;
  off_t last = group.candidates[group.cursor];
  for (int i = group.cursor; i >= 0 && group.candidates[i] <= reach; i = group.next[i]) {
    last = group.candidates[i];
  }
  return Span{from, last + 2 * tail + 1};
}

// Takes the hits of the group's entry being applied from its candidates, each read into the view
// with those that follow it closely. Returns the hit, -1 after a failed read or when a signal
// stops the run, or kBeyondKnown once the search position passes the last hit start the group's
// pass searched.
off_t find_grouped(Hunt& hunt) {
  Search& search = hunt.search;
  Target& target = hunt.target;
  Group& group = *hunt.group;
  const off_t length = static_cast<off_t>(search.plan.length);
  const off_t hit_end = group.size - length + 1;
  for (;;) {
    if (search.pos >= hit_end) return kBeyondKnown;
    while (group.cursor >= 0 && group.candidates[group.cursor] < search.pos) {
      group.cursor = group.next[group.cursor];
    }
    const off_t candidate = group.cursor >= 0 ? group.candidates[group.cursor] : hit_end;
    if (candidate < hit_end &&
        (candidate < target.view_start || candidate + length > view_end(target))) {
      // A signal that stops the run ends the search before the next part of the file is read.
      const Span fill = grouped_fill(group, search.plan);
      if (platform_stop_signal() != 0 ||
          !fill_view(target, fill.from, static_cast<size_t>(fill.to - fill.from))) {
        return -1;
      }
      update_progress(hunt.progress, view_end(target));
    }
    const off_t hit = exact_hit(hunt, candidate, hit_end);
    if (hit != kNotYet) return hit;
  }
}

// Starts workers on the target for the command's hits from the search position on, once per
// command, when it runs without a dialog and the file is large enough for them to gain.
void start_search_pass(Search& search, Target& target, Scan& scan, const RunSettings& settings) {
  search.passed = true;
  if (settings.confirming) return;
  // No write of the command came before its first search, so the file has the size it had at the
  // open.
  const off_t size = target.known_size;
  const int workers = scan_workers(scan, target.fd, size, size);
  if (workers == 0 || search.pos > size - static_cast<off_t>(search.plan.length)) return;
  drop_view(target);
  scan.plans[0] = search.plan;
  const bool started = start_pass(scan, target.fd, size, 1, search.pos, workers);
  start_patched(target.patched, started);
}

// Finds the job's search text from the search position on and returns where the hit starts, or
// -1 when the file ends first or a signal stops the run.
off_t find_text(Hunt& hunt) {
  Search& search = hunt.search;
  if (hunt.job.search_length == 0) return search.pos;
  plan_job(search.plan, hunt.job, hunt.settings);
  off_t hit = kBeyondKnown;
  if (hunt.group != nullptr) {
    hit = find_grouped(hunt);
  } else {
    if (!search.passed) start_search_pass(search, hunt.target, hunt.scan, hunt.settings);
    if (hunt.scan.active) hit = find_scanned(hunt);
    // Once its last chunk is passed, the pass has nothing more to give.
    if (hit == kBeyondKnown) end_pass(hunt.scan);
  }
  return hit != kBeyondKnown ? hit : search_alone(hunt);
}

// Returns the job's anchor when the search text stands there and the search has not passed it,
// or -1; the search position is left behind the anchor. A position before the start of the file,
// or one from which the text would pass the largest file position, holds no hit.
off_t find_at(Hunt& hunt) {
  const PatchJob& job = hunt.job;
  Search& search = hunt.search;
  const off_t at = job.anchor;
  const int length = job.search_length;
  if (at < 0 || at > std::numeric_limits<off_t>::max() - length || search.pos > at) return -1;
  search.pos = at + 1;
  // Read as the file holds it now, the command's own waiting patches included; a text that the
  // file's end cuts short is no hit.
  uint8_t bytes[kCommandTextSize];
  const ssize_t found = read_target(hunt.target, at, bytes, length);
  if (found < 0) hunt.target.read_error = errno;
  if (found < length) return -1;
  const size_t hit =
      search_bytes(bytes, static_cast<size_t>(length), job.search_text, job.search_mask,
                   static_cast<size_t>(length), hunt.settings.nocase);
  return hit == 0 ? at : -1;
}

// The next hit of the hunt, as next_hit finds it.
off_t next_in_hunt(Hunt& hunt) {
  const off_t hit_start = hunt.settings.anchored ? find_at(hunt) : find_text(hunt);
  if (hit_start >= 0) hunt.search.pos = hit_start + 1;
  return hit_start;
}

}  // namespace

void start_search(Search& search) {
  search.pos = 0;
  search.plan.needle = nullptr;
  search.passed = false;
}

off_t next_hit(Search& search, Target& target, Scan& scan, Group& group, Progress& progress,
               const PatchJob& job, const RunSettings& settings) {
  Hunt hunt = {search,   target, scan,    group.current >= 0 ? &group : nullptr,
               progress, job,    settings};
  return next_in_hunt(hunt);
}

off_t next_other_hit(Search& search, Target& target, Scan& scan, Progress& progress,
                     const PatchJob& job, const RunSettings& settings) {
  Hunt hunt = {search, target, scan, nullptr, progress, job, settings};
  return next_in_hunt(hunt);
}

void begin_search(Search& search, Target& target, Scan& scan, const Group& group,
                  const PatchJob& job, const RunSettings& settings) {
  if (search.passed || group.current >= 0 || settings.anchored || job.search_length == 0) return;
  plan_job(search.plan, job, settings);
  start_search_pass(search, target, scan, settings);
}

void restart_search(Search& search, Scan& scan) {
  end_pass(scan);
  search.passed = false;
  search.pos = 0;
}
