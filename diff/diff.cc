// The comparison: the sum threads, the runs of changes and the three kinds of patch written from
// them.
#include "diff/diff.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/errors.h"
#include "common/printable.h"
#include "common/text_out.h"
#include "formats/formats.h"
#include "platform/platform.h"
#include "target/undo.h"
#include "target/undo_check.h"

namespace {

// Bytes compared at once while no run is open: equal ones are passed over a block at a time.
constexpr size_t kCompareBlock = 256;

// Ends the program for a file that cannot be read.
[[noreturn]] void end_unread(const char* name, int reason) {
  fail(ExitCode::target_not_opened, "cannot read file %s: %s", printable(name).text,
       system_reason(reason));
}

// A sum thread: reads its file to the end and takes its CRC-32 and SHA-256.
void take_sums(FileSums& sums, const std::atomic<bool>& stop) {
  platform_keep_signals_away();
  Sha256 sha;
  sha256_start(sha);
  sums.crc = kCrc32Start;
  sums.read = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    const ssize_t got = platform_read_at(sums.fd, sums.read, sums.buffer, kDiffRead);
    if (got < 0) {
      sums.error = errno;
      break;
    }
    if (got == 0) break;
    const size_t count = static_cast<size_t>(got);
    sums.crc = crc32_update(sums.crc, sums.buffer, count);
    sha256_add(sha, sums.buffer, count);
    sums.read += got;
  }
  sha256_finish(sha, sums.sha);
}

// Waits for the sum threads, once, and ends the program when a file could not be read or was
// not as long as it was when the comparison began.
void join_sums(Diff& diff) {
  const char* names[2] = {diff.old_name, diff.new_name};
  for (int i = 0; i < 2; ++i) {
    if (diff.sums[i].thread.joinable()) diff.sums[i].thread.join();
  }
  if (diff.stop.load()) return;
  for (int i = 0; i < 2; ++i) {
    const FileSums& sums = diff.sums[i];
    if (sums.error != 0) end_unread(names[i], sums.error);
    if (sums.read != sums.size) {
      fail(ExitCode::target_not_opened, "file %s changed while it was compared",
           printable(names[i]).text);
    }
  }
}

// Writes bytes of the patch to standard output; the binary formats' CRC-32 takes them in.
void put_out(Diff& diff, const void* bytes, size_t length) {
  fwrite(bytes, 1, length, stdout);
  if (diff.format != DiffFormat::commands) {
    diff.patch_crc = crc32_update(diff.patch_crc, static_cast<const uint8_t*>(bytes), length);
  }
}

// The identity line of a file for the command file: size, CRC-32 and SHA-256, as the entries
// before it must leave the file (result) or as it must be before them.
void put_identity(Diff& diff, const FileSums& sums, bool result) {
  char sha[kSha256TextSize];
  sha256_text(sums.sha, sha);
  printf("%s !%ssize=%" PRId64 " crc32=%08" PRIx32 " sha256=%s\n", diff.entry_name,
         result ? "result " : "", static_cast<int64_t>(sums.size), sums.crc, sha);
}

// A comment line of the header that gives a file's name and sums.
void put_file_comment(const char* role, const char* name, const FileSums& sums) {
  char sha[kSha256TextSize];
  sha256_text(sums.sha, sha);
  printf("; %s %s: %" PRId64 " bytes, CRC-32 %08" PRIx32 ", SHA-256 %s\n", role,
         printable(name).text, static_cast<int64_t>(sums.size), sums.crc, sha);
}

// The command file's header, once the sums are known: comments, then OLD's identity line.
void put_header(Diff& diff) {
  printf("; tavlek --diff: run with tavlek @FILE to make the new file of the old one in place\n");
  put_file_comment("from", diff.old_name, diff.sums[0]);
  put_file_comment("to", diff.new_name, diff.sums[1]);
  printf(
      "; Each entry writes only if the bytes it replaces are there. The lines with ! check\n"
      "; the whole file before and after; remove the last one with any entry.\n");
  put_identity(diff, diff.sums[0], false);
}

// Ends the wait for the sums: waits for them, writes the header and the text held so far.
void end_waiting(Diff& diff) {
  if (!diff.waiting) return;
  diff.waiting = false;
  join_sums(diff);
  put_header(diff);
  put_out(diff, diff.held, static_cast<size_t>(diff.held_length));
  diff.held_length = 0;
}

// Adds text of the command file: held while the sums are not known and there is room.
void put_text_out(Diff& diff, const char* text, size_t length) {
  if (diff.waiting && length > static_cast<size_t>(kDiffHeld - diff.held_length)) {
    end_waiting(diff);
  }
  if (!diff.waiting) {
    put_out(diff, text, length);
    return;
  }
  memcpy(diff.held + diff.held_length, text, length);
  diff.held_length += static_cast<int>(length);
}

// An entry of the command file for a piece: one that checks the old bytes it replaces, or for
// a piece wholly past OLD's end one that writes at its absolute position; the equal bytes
// inside the piece are kept bytes.
void put_entry(Diff& diff, const Piece& piece, int old_length) {
  // The name, the longest conditions, and the two texts, with room to spare.
  char line[kNameSize + 64 + 4 * kEntryBytes];
  char* out = line + snprintf(line, kNameSize + 64, "%s %s+0x%" PRIx64 "s?", diff.entry_name,
                              old_length > 0 ? "=1a" : "", static_cast<uint64_t>(piece.start));
  if (old_length > 0) out = put_text(out, "\\h");
  for (int i = 0; i < old_length; ++i) out = put_hex_pair(out, piece.old_bytes[i]);
  out = put_text(out, "?\\h");
  for (int i = 0; i < piece.changed_length; ++i) {
    const bool kept = i < old_length && piece.old_bytes[i] == piece.new_bytes[i];
    out = kept ? put_text(out, "..") : put_hex_pair(out, piece.new_bytes[i]);
  }
  out = put_text(out, "?\n");
  put_text_out(diff, line, static_cast<size_t>(out - line));
}

// An IPS or IPS32 record for a piece. One that would start at the offset that reads as the
// footer starts a byte earlier, with NEW's byte there.
void put_ips_record(Diff& diff, const Piece& piece) {
  const bool wide = diff.format == DiffFormat::ips32;
  uint64_t offset = static_cast<uint64_t>(piece.start);
  uint8_t before = 0;
  const bool moved = offset == ips_footer_offset(wide);
  if (moved) {
    --offset;
    if (platform_read_at(diff.new_fd, static_cast<off_t>(offset), &before, 1) != 1) {
      end_unread(diff.new_name, errno != 0 ? errno : EIO);
    }
  }
  const uint32_t size = static_cast<uint32_t>(piece.changed_length) + (moved ? 1 : 0);
  uint8_t head[6];
  put_out(diff, head, static_cast<size_t>(put_ips_record_head(head, wide, offset, size)));
  if (moved) put_out(diff, &before, 1);
  put_out(diff, piece.new_bytes, static_cast<size_t>(piece.changed_length));
}

// Moves the BPS result on to position with a SourceRead of the unchanged bytes before it.
void put_bps_source_read(Diff& diff, off_t position) {
  if (position <= diff.bps_position) return;
  uint8_t action[kVarintMost];
  const uint64_t length = static_cast<uint64_t>(position - diff.bps_position);
  put_out(diff, action,
          static_cast<size_t>(put_bps_action(action, BpsAction::source_read, length)));
  diff.bps_position = position;
}

// A BPS TargetRead for a piece, after the SourceRead of the unchanged bytes before it.
void put_bps_piece(Diff& diff, const Piece& piece) {
  put_bps_source_read(diff, piece.start);
  uint8_t action[kVarintMost];
  const uint64_t length = static_cast<uint64_t>(piece.changed_length);
  put_out(diff, action,
          static_cast<size_t>(put_bps_action(action, BpsAction::target_read, length)));
  put_out(diff, piece.new_bytes, static_cast<size_t>(piece.changed_length));
  diff.bps_position = piece.start + piece.changed_length;
}

// Writes the piece being gathered, up to its last changed byte, and empties it.
void end_piece(Diff& diff) {
  Piece& piece = diff.piece;
  if (piece.length == 0) return;
  const off_t inside = diff.old_size - piece.start;
  const int old_length = inside <= 0                     ? 0
                         : inside < piece.changed_length ? static_cast<int>(inside)
                                                         : piece.changed_length;
  switch (diff.format) {
    case DiffFormat::commands: put_entry(diff, piece, old_length); break;
    case DiffFormat::ips:
    case DiffFormat::ips32: put_ips_record(diff, piece); break;
    case DiffFormat::bps: put_bps_piece(diff, piece); break;
  }
  piece.length = 0;
  piece.changed_length = 0;
}

// Adds a byte to the piece: a changed one, or an equal one that waits behind it.
void add_byte(Piece& piece, off_t position, uint8_t old_byte, uint8_t new_byte, bool changed) {
  if (piece.length == 0) piece.start = position;
  piece.old_bytes[piece.length] = old_byte;
  piece.new_bytes[piece.length] = new_byte;
  ++piece.length;
  if (changed) piece.changed_length = piece.length;
}

// Takes the byte at position into the runs of changes: a changed byte joins the piece when at
// most kJoinedEqual equal bytes part them and it has room, else starts one; an equal byte waits
// behind the piece while fewer than that wait, else ends it.
void take_byte(Diff& diff, off_t position, uint8_t old_byte, uint8_t new_byte, bool changed) {
  Piece& piece = diff.piece;
  const bool full = piece.length == diff.piece_most;
  if (changed) {
    if (full) end_piece(diff);
    add_byte(piece, position, old_byte, new_byte, true);
    diff.changed = true;
  } else if (piece.length > 0) {
    if (full || piece.length - piece.changed_length == kJoinedEqual) {
      end_piece(diff);
    } else {
      add_byte(piece, position, old_byte, new_byte, false);
    }
  }
}

// The count of equal bytes at the start of two ranges of count bytes.
size_t equal_prefix(const uint8_t* a, const uint8_t* b, size_t count) {
  size_t i = 0;
  while (i + kCompareBlock <= count && memcmp(a + i, b + i, kCompareBlock) == 0) {
    i += kCompareBlock;
  }
  while (i < count && a[i] == b[i]) ++i;
  return i;
}

// Compares one part of the files: new_count bytes of NEW from position on, and the old_count
// bytes of OLD there, fewer only where OLD ends.
void compare_part(Diff& diff, off_t position, size_t old_count, size_t new_count) {
  const uint8_t* old_bytes = diff.old_bytes;
  const uint8_t* new_bytes = diff.new_bytes;
  for (size_t i = 0; i < new_count; ++i) {
    if (diff.piece.length == 0 && i < old_count) {
      i += equal_prefix(old_bytes + i, new_bytes + i, old_count - i);
      if (i == new_count) break;
    }
    const bool inside = i < old_count;
    const uint8_t old_byte = inside ? old_bytes[i] : 0;
    take_byte(diff, position + static_cast<off_t>(i), old_byte, new_bytes[i],
              !inside || old_byte != new_bytes[i]);
  }
}

// Reads count bytes of a file from position on into bytes, all of them.
void read_part(int fd, const char* name, off_t position, uint8_t* bytes, size_t count) {
  const ssize_t got = platform_read_at(fd, position, bytes, count);
  if (got < 0) end_unread(name, errno);
  if (static_cast<size_t>(got) != count) {
    fail(ExitCode::target_not_opened, "file %s changed while it was compared",
         printable(name).text);
  }
}

// The comparison over the whole of NEW, a part at a time; false when a stop signal cut it short.
bool compare_files(Diff& diff) {
  for (off_t position = 0; position < diff.new_size; position += kDiffRead) {
    if (platform_stop_signal() != 0) return false;
    const off_t new_left = diff.new_size - position;
    const off_t old_left = diff.old_size > position ? diff.old_size - position : 0;
    const size_t new_count = static_cast<size_t>(new_left < kDiffRead ? new_left : kDiffRead);
    const size_t old_count = static_cast<size_t>(old_left < kDiffRead ? old_left : kDiffRead);
    read_part(diff.old_fd, diff.old_name, position, diff.old_bytes, old_count);
    read_part(diff.new_fd, diff.new_name, position, diff.new_bytes, new_count);
    compare_part(diff, position, old_count, new_count);
  }
  end_piece(diff);
  return true;
}

// Opens one of the files to be read, and its size.
int open_file(const char* name, off_t* size) {
  const int fd = platform_open_target(name, true);
  if (fd < 0) {
    const int reason = errno;
    fail(ExitCode::target_not_opened, "cannot open file %s: %s", printable(name).text,
         system_reason(reason));
  }
  *size = platform_file_size(fd);
  if (*size < 0) end_unread(name, errno);
  return fd;
}

// Refuses what the format cannot hold before anything is written: a name that an entry cannot
// give, a NEW that IPS offsets cannot reach, a binary patch for a terminal.
void check_format(const Diff& diff) {
  if (diff.format == DiffFormat::commands) {
    if (!entry_can_name(diff.entry_name)) {
      fail(ExitCode::syntax_error,
           "a command file cannot name %s (white space, Ctrl-Z, or a leading ; or @); give "
           "another name as the third argument",
           printable(diff.entry_name).text);
    }
    return;
  }
  const bool wide = diff.format == DiffFormat::ips32;
  const uint64_t reach = (wide ? kIps32MostOffset : kIpsMostOffset) + 1;
  if (diff.format != DiffFormat::bps && static_cast<uint64_t>(diff.new_size) > reach) {
    fail(ExitCode::bad_arguments, "%s is larger than %s offsets reach; use %s",
         printable(diff.new_name).text, wide ? "IPS32" : "IPS",
         wide ? "--diff=bps" : "--diff=ips32 or --diff=bps");
  }
  if (!platform_binary_output()) {
    fail(ExitCode::bad_arguments,
         "a binary patch is not written to a terminal; send standard output to a file, as in "
         "tavlek --diff=%s OLD NEW >patch",
         diff.format == DiffFormat::bps ? "bps"
         : wide                         ? "ips32"
                                        : "ips");
  }
}

// The start of a binary patch: its magic bytes, and for BPS the sizes and no metadata.
void put_binary_head(Diff& diff) {
  switch (diff.format) {
    case DiffFormat::commands: return;
    case DiffFormat::ips: put_out(diff, kIpsHeader, strlen(kIpsHeader)); return;
    case DiffFormat::ips32: put_out(diff, kIps32Header, strlen(kIps32Header)); return;
    case DiffFormat::bps: break;
  }
  put_out(diff, kBpsMagic, strlen(kBpsMagic));
  uint8_t number[kVarintMost];
  for (const off_t size : {diff.old_size, diff.new_size, off_t{0}}) {
    put_out(diff, number, static_cast<size_t>(put_varint(number, static_cast<uint64_t>(size))));
  }
}

// The end of the patch, once the sums are known: the command file's header if it still waits
// and its result line, the IPS footer, or the BPS patch's last SourceRead and its three CRC-32s.
void put_tail(Diff& diff) {
  switch (diff.format) {
    case DiffFormat::commands:
      end_waiting(diff);
      if (diff.changed) put_identity(diff, diff.sums[1], true);
      return;
    case DiffFormat::ips: put_out(diff, kIpsFooter, strlen(kIpsFooter)); return;
    case DiffFormat::ips32: put_out(diff, kIps32Footer, strlen(kIps32Footer)); return;
    case DiffFormat::bps: break;
  }
  put_bps_source_read(diff, diff.new_size);
  uint8_t crc[4];
  for (int i = 0; i < 2; ++i) {
    put_crc_le(crc, diff.sums[i].crc);
    put_out(diff, crc, sizeof crc);
  }
  put_crc_le(crc, diff.patch_crc);
  put_out(diff, crc, sizeof crc);
}

// The failure cleanup while the sum threads run: stops them and waits for them, so that a
// failure of the comparison ends the program with no thread running.
void stop_sums(void* context) {
  Diff& diff = *static_cast<Diff*>(context);
  diff.stop = true;
  for (FileSums& sums : diff.sums) {
    if (sums.thread.joinable()) sums.thread.join();
  }
}

}  // namespace

int run_diff(Diff& diff, DiffFormat format, const char* old_name, const char* new_name,
             const char* entry_name) {
  diff.format = format;
  diff.old_name = old_name;
  diff.new_name = new_name;
  diff.entry_name = entry_name;
  diff.piece_most = format == DiffFormat::commands ? kEntryBytes : kPieceMost;
  diff.old_fd = open_file(old_name, &diff.old_size);
  diff.new_fd = open_file(new_name, &diff.new_size);
  if (diff.new_size < diff.old_size) {
    fail(ExitCode::not_that_file,
         "%s is shorter than %s (%" PRId64 " bytes, not %" PRId64
         "), and tavlek never shortens a file; cut it first with truncate -s %" PRId64 " %s",
         printable(new_name).text, printable(old_name).text, static_cast<int64_t>(diff.new_size),
         static_cast<int64_t>(diff.old_size), static_cast<int64_t>(diff.new_size),
         printable(old_name).text);
  }
  check_format(diff);
  diff.waiting = format == DiffFormat::commands;
  diff.held_length = 0;
  diff.patch_crc = kCrc32Start;
  diff.bps_position = 0;
  diff.changed = false;
  diff.piece.length = 0;
  diff.piece.changed_length = 0;
  diff.stop = false;
  const int fds[2] = {diff.old_fd, diff.new_fd};
  const off_t sizes[2] = {diff.old_size, diff.new_size};
  for (int i = 0; i < 2; ++i) {
    FileSums& sums = diff.sums[i];
    sums.fd = fds[i];
    sums.size = sizes[i];
    sums.error = 0;
    sums.thread = std::thread(take_sums, std::ref(sums), std::cref(diff.stop));
  }
  set_failure_cleanup(stop_sums, &diff);
  put_binary_head(diff);
  const bool whole = compare_files(diff);
  if (!whole) diff.stop = true;
  join_sums(diff);
  set_failure_cleanup(nullptr, nullptr);
  if (whole) put_tail(diff);
  platform_close(diff.old_fd);
  platform_close(diff.new_fd);
  return diff.changed ? 1 : 0;
}
