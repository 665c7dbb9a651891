// Fix entries: their range and position in the target, the sums of the range before and after
// the entries before, the check of the stored value, and the patch that stores the new one.
#include "modes/fix.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/errors.h"
#include "common/printable.h"
#include "common/text_out.h"
#include "modes/context.h"
#include "modes/listing.h"
#include "modes/run_job.h"
#include "platform/platform.h"
#include "search/scan.h"
#include "target/overlay.h"
#include "target/target.h"
#include "target/undo.h"

namespace {

// A range as messages show it, and a stored value's bytes: room for two 64-bit numbers in
// hexadecimal, and for kFixWidest bytes of two digits and a blank.
constexpr int kRangeText = 2 * (2 + 16) + 2;
constexpr int kValueText = 3 * kFixWidest + 1;

// Writes the range as 0xFROM-0xTO.
void range_text(const FixRange& range, char text[kRangeText]) {
  snprintf(text, kRangeText, "0x%llx-0x%llx", static_cast<unsigned long long>(range.from),
           static_cast<unsigned long long>(range.to));
}

// Writes the bytes as pairs of hexadecimal digits with a blank between.
void value_text(const uint8_t* bytes, int width, char text[kValueText]) {
  *put_hex_bytes(text, bytes, width) = '\0';
}

// Reads length bytes at a position of the target, as the entries before leave it, for a
// structure's header; false when the file does not hold them all.
bool read_header(const Target& target, off_t position, uint8_t* bytes, int length) {
  return read_target(target, position, bytes, length) == length;
}

// The range and position of a named structure in the target, which is size bytes long.
FixRange structure_range(const Target& target, FixKind kind, off_t size) {
  const Shown shown = printable(target.name);
  const char* name = shown.text;
  if (kind == FixKind::gbhdr) {
    if (size <= kGameBoyHeader.at) {
      fail(ExitCode::fix_refused, "%s is too short to hold a Game Boy header", name);
    }
    return kGameBoyHeader;
  }
  if (kind == FixKind::ext4sb) {
    uint8_t superblock[kExt4SuperblockSize];
    if (!read_header(target, kExt4Superblock, superblock, kExt4SuperblockSize)) {
      fail(ExitCode::fix_refused, "%s is too short to hold an ext4 superblock", name);
    }
    const Ext4Superblock found = ext4_superblock(superblock);
    if (found == Ext4Superblock::no_magic) {
      fail(ExitCode::fix_refused, "%s holds no ext4 superblock at 0x400", name);
    }
    if (found == Ext4Superblock::no_checksums) {
      fail(ExitCode::fix_refused, "the ext4 superblock of %s has no checksum: metadata_csum is off",
           name);
    }
    if (found == Ext4Superblock::other_checksum) {
      fail(ExitCode::fix_refused, "the ext4 superblock of %s has a checksum other than CRC-32C",
           name);
    }
    return kExt4Checksum;
  }
  uint8_t dos_header[kDosHeaderSize];
  uint8_t header[kPeHeaderSize];
  const off_t header_at =
      read_header(target, 0, dos_header, kDosHeaderSize) ? pe_header_position(dos_header) : -1;
  const int offset = header_at >= 0 && read_header(target, header_at, header, kPeHeaderSize)
                         ? pe_checksum_offset(header)
                         : -1;
  if (offset < 0) fail(ExitCode::fix_refused, "%s holds no PE header with a CheckSum", name);
  return {0, size - 1, header_at + offset};
}

// The file position of a place in a file size bytes long.
off_t place_position(const FixPlace& place, off_t size, const char* name) {
  if (!place.from_end) return place.value;
  if (place.value > size - 1) {
    fail(ExitCode::fix_refused, "end-0x%llx lies before the start of %s",
         static_cast<unsigned long long>(place.value), name);
  }
  return size - 1 - place.value;
}

// The open target's size as the entries before leave it: in a dry pass, patches in the overlay
// may lengthen the file.
off_t size_now(const Target& target) {
  if (target.overlay == nullptr) return target.known_size;
  return std::max(target.known_size, overlay_kept_end(*target.overlay, target.overlay_file));
}

// The range and position of the entry in the open target, as its size is now; one that does not
// lie in the file, or a position inside the range, ends the program.
FixRange resolve_range(const Target& target, const FixEntry& entry) {
  const off_t size = size_now(target);
  if (fix_kind_is_structure(entry.kind)) return structure_range(target, entry.kind, size);
  const Shown shown_name = printable(target.name);
  const char* name = shown_name.text;
  const char* kind = fix_kind_name(entry.kind);
  const FixRange range = {place_position(entry.from, size, name),
                          place_position(entry.to, size, name),
                          place_position(entry.at, size, name)};
  char shown[kRangeText];
  range_text(range, shown);
  if (range.from > range.to) {
    fail(ExitCode::fix_refused, "fix %s range %s of %s ends before it starts", kind, shown, name);
  }
  if (range.to >= size) {
    fail(ExitCode::fix_refused, "fix %s range %s passes the end of %s, which is 0x%llx bytes long",
         kind, shown, name, static_cast<unsigned long long>(size));
  }
  const off_t end = range.at + fix_width(entry.kind);
  if (end > size) {
    fail(ExitCode::fix_refused,
         "fix %s position 0x%llx passes the end of %s, which is 0x%llx bytes long", kind,
         static_cast<unsigned long long>(range.at), name, static_cast<unsigned long long>(size));
  }
  if (range.at <= range.to && end > range.from) {
    fail(ExitCode::fix_refused, "fix %s position 0x%llx of %s lies inside its range %s", kind,
         static_cast<unsigned long long>(range.at), name, shown);
  }
  return range;
}

// The two sums of one range: of the file as it is, and with the overlay's bytes laid over it, as
// the entries before would leave it; the same sum until a piece that the overlay changes.
struct RangeSums {
  FixRange range;          // the range and where its value is stored
  int width;               // the stored value's bytes, which count as zero inside the range
  const Overlay* overlay;  // the overlay and the target's file there, nullptr for none
  int overlay_file;
  bool want_file;  // the sum of the file as it is is wanted, also once the two are apart
  bool apart;      // a piece differed: after is taken by itself
  FixSum file;     // the file as it is
  FixSum after;    // with the overlay, once apart
};

// Adds a piece of the range, bytes from position on, to a sum; where the stored value lies inside
// the range its bytes count as zero.
void add_piece(const RangeSums& sums, FixSum& sum, off_t position, const uint8_t* bytes,
               size_t length) {
  static constexpr uint8_t kZeros[kFixWidest] = {};
  const off_t end = position + static_cast<off_t>(length);
  const off_t field = sums.range.at;
  const off_t field_end = field + sums.width;
  if (field >= end || field_end <= position) {
    fix_sum_add(sum, bytes, length);
    return;
  }
  const off_t zeros = std::max(position, field);
  const off_t zeros_end = std::min(end, field_end);
  fix_sum_add(sum, bytes, static_cast<size_t>(zeros - position));
  fix_sum_add(sum, kZeros, static_cast<size_t>(zeros_end - zeros));
  fix_sum_add(sum, bytes + (zeros_end - position), static_cast<size_t>(end - zeros_end));
}

// The overlay's first run of the target's file that ends after position, when it starts before
// end.
bool run_within(const RangeSums& sums, off_t position, off_t end, OverlayRun* run) {
  return sums.overlay != nullptr &&
         overlay_run_after(*sums.overlay, sums.overlay_file, position, run) && run->position < end;
}

// Adds a piece as the overlay changes it to the sum after the entries before.
void add_laid(const RangeSums& sums, FixSum& sum, off_t position, const uint8_t* bytes,
              size_t length) {
  const off_t end = position + static_cast<off_t>(length);
  off_t at = position;
  OverlayRun run;
  while (at < end && run_within(sums, at, end, &run)) {
    if (run.position > at) {
      add_piece(sums, sum, at, bytes + (at - position), static_cast<size_t>(run.position - at));
      at = run.position;
    }
    const off_t run_end = std::min(end, run.position + run.length);
    add_piece(sums, sum, at, sums.overlay->bytes + run.bytes + (at - run.position),
              static_cast<size_t>(run_end - at));
    at = run_end;
  }
  add_piece(sums, sum, at, bytes + (at - position), static_cast<size_t>(end - at));
}

// Adds a piece of the range as the file holds it to both sums.
void add_to_sums(RangeSums& sums, off_t position, const uint8_t* bytes, size_t length) {
  OverlayRun run;
  if (!sums.apart && run_within(sums, position, position + static_cast<off_t>(length), &run)) {
    sums.after = sums.file;
    sums.apart = true;
  }
  if (!sums.apart || sums.want_file) add_piece(sums, sums.file, position, bytes, length);
  if (sums.apart) add_laid(sums, sums.after, position, bytes, length);
}

// Whether a whole chunk from start up to end may be added to the sums by its chunk sum: it holds
// no byte of the stored value, the overlay changes none of its bytes, and the sums hold whole
// words.
bool joins_whole(const RangeSums& sums, off_t start, off_t end) {
  OverlayRun run;
  const bool holds_value = sums.range.at < end && sums.range.at + sums.width > start;
  return !holds_value && !run_within(sums, start, end, &run) && sums.file.pending < 0 &&
         (!sums.apart || sums.after.pending < 0);
}

// Adds a whole chunk whose sum a worker took to the sums that take it.
void join_chunk(RangeSums& sums, const FixJoin& join, uint64_t chunk_sum) {
  if (!sums.apart || sums.want_file) fix_sum_join(sums.file, join, chunk_sum);
  if (sums.apart) fix_sum_join(sums.after, join, chunk_sum);
}

// Ends the program for a read of the range that failed, or that found the file shorter.
[[noreturn]] void end_failed_read(const Target& target, int reason) {
  fail(ExitCode::fix_refused, "cannot read file %s to take its sum: %s",
       printable(target.name).text, system_reason(reason));
}

// Reads the range's bytes from from up to end, not included, in order into the sums by the
// workers, a chunk each at a time, each summing its chunks, which the main thread joins; a chunk
// that the range holds only in part, or that joins_whole refuses, is summed byte by byte. False
// when the range is too small for workers, or not in memory, or no worker could be started.
bool read_by_workers(Target& target, Scan& scan, RangeSums& sums, off_t from, off_t end) {
  const FixKind kind = sums.file.kind;
  const int workers = scan_workers(scan, target.fd, end, end - from);
  if (workers == 0 || !start_reading(scan, target.fd, from, end, fix_chunk_sum(kind), workers)) {
    return false;
  }
  FixJoin join;
  fix_join_start(join, kind, kScanChunk);
  for (int64_t chunk = from / kScanChunk; chunk * kScanChunk < end; ++chunk) {
    if (platform_stop_signal() != 0) break;
    const ScanSlot& slot = take_chunk(scan, chunk);
    const off_t start = chunk * kScanChunk;
    const off_t piece = std::max(start, from);
    const off_t piece_end = std::min(end, start + kScanChunk);
    if (slot.length < 0) end_failed_read(target, slot.error);
    if (slot.length < piece_end - start) end_failed_read(target, EIO);
    if (piece == start && piece_end == start + kScanChunk && joins_whole(sums, start, piece_end)) {
      join_chunk(sums, join, slot.sum);
    } else {
      add_to_sums(sums, piece, slot.bytes + (piece - start),
                  static_cast<size_t>(piece_end - piece));
    }
  }
  end_pass(scan);
  return true;
}

// Reads the range's bytes from from up to end, not included, of the target's file into the sums:
// by the workers when the range is large and in memory, else by the main thread, a block at a
// time. What lies past the file's end, where the overlay's patches lengthen it, reads as NUL
// bytes under them. A stop signal cuts the reading short.
void read_range(Target& target, Scan& scan, uint8_t* block, RangeSums& sums) {
  const off_t end = sums.range.to + 1;
  const off_t file_end = std::min(end, target.known_size);
  off_t at = sums.range.from;
  if (at < file_end && read_by_workers(target, scan, sums, at, file_end)) at = file_end;
  for (; at < end && platform_stop_signal() == 0;) {
    const size_t wanted = static_cast<size_t>(std::min<off_t>(end - at, kWindowRead));
    const size_t in_file = static_cast<size_t>(std::clamp<off_t>(file_end - at, 0, kWindowRead));
    const ssize_t got = platform_read_at(target.fd, at, block, std::min(wanted, in_file));
    if (got < 0) end_failed_read(target, errno);
    if (static_cast<size_t>(got) < std::min(wanted, in_file)) end_failed_read(target, EIO);
    memset(block + got, 0, wanted - static_cast<size_t>(got));
    add_to_sums(sums, at, block, wanted);
    at += static_cast<off_t>(wanted);
  }
}

// Takes the sums of the range, of the file as it is and after the overlay's bytes, into value_file
// (when wanted) and value_after. False when a stop signal cut the reading short.
bool take_sums(Run& run, FixKind kind, const FixRange& range, bool want_file,
               uint8_t value_file[kFixWidest], uint8_t value_after[kFixWidest]) {
  Target& target = run.target;
  RangeSums sums = {
      range, fix_width(kind), target.overlay, target.overlay_file, want_file, false, {}, {}};
  fix_sum_start(sums.file, kind);
  read_range(target, run.scan, run.fixes.block, sums);
  if (platform_stop_signal() != 0) return false;
  if (!sums.apart) sums.after = sums.file;
  fix_sum_value(sums.file, target.known_size, value_file);
  fix_sum_value(sums.after, size_now(target), value_after);
  return true;
}

// Ends the program, unless the entry says fix!, when the value stored in the file as it is was
// not the range's sum there: the range or the algorithm is not the file's.
void check_stored(const Target& target, const FixEntry& entry, const FixRange& range,
                  const uint8_t value[kFixWidest]) {
  if (entry.force) return;
  const int width = fix_width(entry.kind);
  char shown_range[kRangeText];
  range_text(range, shown_range);
  if (range.to >= target.known_size || range.at + width > target.known_size) {
    fail(ExitCode::fix_refused,
         "fix %s range %s or position 0x%llx lies past the end that %s had before the patches, "
         "where no value was stored (fix! writes it anyway)",
         fix_kind_name(entry.kind), shown_range, static_cast<unsigned long long>(range.at),
         printable(target.name).text);
  }
  uint8_t stored[kFixWidest] = {};
  if (platform_read_at(target.fd, range.at, stored, static_cast<size_t>(width)) != width) {
    end_failed_read(target, errno);
  }
  if (fix_value_unset(entry.kind, stored) || memcmp(stored, value, width) == 0) return;
  char shown_stored[kValueText], shown_value[kValueText];
  value_text(stored, width, shown_stored);
  value_text(value, width, shown_value);
  fail(ExitCode::fix_refused,
       "the %s stored at 0x%llx of %s is %s, but the sum of %s was %s before the patches: wrong "
       "range or algorithm? (fix! writes it anyway)",
       fix_kind_name(entry.kind), static_cast<unsigned long long>(range.at),
       printable(target.name).text, shown_stored, shown_range, shown_value);
}

// Whether the open target is still as the dry pass found it: stamped and sized so.
bool as_recorded(const Target& target, const FixRecord& record) {
  return record.valued && record.stamp.seconds == target.stamp.seconds &&
         record.stamp.nanoseconds == target.stamp.nanoseconds && record.size == size_now(target);
}

}  // namespace

void check_fix(Run& run, const FixEntry& entry, FixRecord& record, bool foreseen, bool later_seen) {
  Target& target = run.target;
  const FixRange range = resolve_range(target, entry);
  uint8_t value_file[kFixWidest], value_after[kFixWidest];
  if (!take_sums(run, entry.kind, range, !entry.force, value_file, value_after)) return;
  check_stored(target, entry, range, value_file);
  record.checked = true;
  if (!foreseen) return;
  record.valued = true;
  record.stamp = target.stamp;
  record.size = size_now(target);
  memcpy(record.value, value_after, kFixWidest);
  if (later_seen && !entry.listing) {
    put_patch(target, range.at, value_after, fix_width(entry.kind), nullptr);
  }
}

void end_unopened_fix(const FixEntry& entry, const char* name, int reason) {
  fail(ExitCode::fix_refused, "cannot check the %s of %s: cannot open file %s: %s",
       fix_kind_name(entry.kind), printable(name).text, printable(name).text,
       system_reason(reason));
}

long run_fix(Run& run, const char* name, const FixEntry& entry, const FixRecord& record) {
  end_if_stopped(run.flushes);
  const bool listing = run.dry_run || entry.listing;
  if (!open_target(run, name, listing ? TargetAccess::read : TargetAccess::update)) return -1;
  Target& target = run.target;
  run.settings = RunSettings{.confirming = false,
                             .nocase = false,
                             .listing = listing,
                             .undo = entry.undo,
                             .anchored = false,
                             .done_check = false};
  run.job.patches_made = 0;
  run.applied.found.count = 0;
  run.applied.done = false;
  const FixRange range = resolve_range(target, entry);
  const int width = fix_width(entry.kind);
  uint8_t value_file[kFixWidest], value[kFixWidest];
  bool valued = as_recorded(target, record);
  if (valued) {
    memcpy(value, record.value, kFixWidest);
  } else if (take_sums(run, entry.kind, range, !record.checked, value_file, value)) {
    // A file the dry pass did not find is checked as it is now.
    if (!record.checked) check_stored(target, entry, range, value_file);
    valued = true;
  }
  if (valued) {
    undo_begin(target.undo, target, run.flushes, run.settings);
    if (listing) {
      uint8_t old[kFixWidest] = {};
      if (read_target(target, range.at, old, width) != width) end_failed_read(target, errno);
      list_fix(target, fix_kind_name(entry.kind), range, old, value, width, run.json);
    }
    put_patch(target, range.at, value, width, nullptr);
    run.job.patches_made = 1;
  }
  close_target(target, run.scan, run.flushes);
  report_patches(run);
  return run.job.patches_made;
}
