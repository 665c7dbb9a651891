// --apply: the patch read whole, its dry pass into the overlay, its checks, and the writes.
#include "apply/apply.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "command/identity.h"
#include "common/errors.h"
#include "common/printable.h"
#include "common/text_out.h"
#include "formats/formats.h"
#include "modes/context.h"
#include "modes/run_job.h"
#include "platform/platform.h"
#include "target/target.h"
#include "target/undo.h"

namespace {

// Bytes of one write of the run: a patch of the engine holds fewer than a command text.
constexpr int kWriteMost = kCommandTextSize - 1;

// Reads the whole patch into memory, from a file or a pipe; one larger than the dry run holds
// is refused. A stop signal that cut the read short ends the program by it.
void read_patch(Run& run, PatchFile& patch, const char* name) {
  const int fd = platform_open_command_file(name);
  if (fd < 0) {
    const int reason = errno;
    fail(ExitCode::command_file_not_opened, "cannot open file %s: %s", printable(name).text,
         system_reason(reason));
  }
  patch.length = 0;
  uint8_t more;
  for (;;) {
    const bool full = patch.length == kPatchBytes;
    const ssize_t got =
        full ? platform_read_stream(fd, &more, 1)
             : platform_read_stream(fd, patch.bytes + patch.length, kPatchBytes - patch.length);
    if (got < 0) {
      const int reason = errno;
      platform_close(fd);
      end_if_stopped(run.flushes);
      fail(ExitCode::command_file_not_opened, "cannot read file %s: %s", printable(name).text,
           system_reason(reason));
    }
    if (got == 0) break;
    if (full) {
      platform_close(fd);
      end_overlay_full(OverlayLimit::bytes);
    }
    patch.length += static_cast<size_t>(got);
  }
  platform_close(fd);
}

// Keeps bytes of the result in the overlay; one that has no room for them ends the program.
void keep(Overlay& overlay, int file, off_t position, const uint8_t* bytes, int length) {
  const OverlayLimit limit = overlay_write(overlay, file, position, bytes, length);
  if (limit != OverlayLimit::none) end_overlay_full(limit);
}

// The dry pass's side of the records: the target opened to be read, with the overlay that takes
// the writes, and the size the result is cut to, the IPS size record's.
struct DryPass {
  Target* target;
  Overlay* overlay;
  uint64_t limit;
};

// Ends the program for a read of the target that failed.
[[noreturn]] void end_unread(const Target& target, int reason) {
  fail(ExitCode::not_that_file, "cannot read file %s: %s", printable(target.name).text,
       system_reason(reason));
}

// The source as it was: the file itself, read past the overlay; 0 past its end.
void read_source(void* context, uint64_t position, uint8_t* bytes, size_t length) {
  const Target& target = *static_cast<DryPass*>(context)->target;
  const ssize_t got = platform_read_at(target.fd, static_cast<off_t>(position), bytes, length);
  if (got < 0) end_unread(target, errno);
  memset(bytes + got, 0, length - static_cast<size_t>(got));
}

// The result as the records before have made it: the file with the overlay laid over it.
void read_result(void* context, uint64_t position, uint8_t* bytes, size_t length) {
  const Target& target = *static_cast<DryPass*>(context)->target;
  const ssize_t got =
      read_target(target, static_cast<off_t>(position), bytes, static_cast<int>(length));
  if (got < 0) end_unread(target, errno);
  memset(bytes + got, 0, length - static_cast<size_t>(got));
}

// A record's bytes for the result: those that differ from what the result holds there go to
// the overlay, each run of them as one write; none past the size the result is cut to.
void write_result(void* context, uint64_t position, const uint8_t* bytes, size_t length) {
  DryPass& pass = *static_cast<DryPass*>(context);
  if (position >= pass.limit) return;
  if (length > pass.limit - position) length = static_cast<size_t>(pass.limit - position);
  uint8_t now[1 << 16];
  for (size_t done = 0; done < length;) {
    const size_t piece = length - done < sizeof now ? length - done : sizeof now;
    const off_t at = static_cast<off_t>(position + done);
    ssize_t got = read_target(*pass.target, at, now, static_cast<int>(piece));
    if (got < 0) end_unread(*pass.target, errno);
    for (size_t i = 0; i < piece;) {
      if (i < static_cast<size_t>(got) && now[i] == bytes[done + i]) {
        ++i;
        continue;
      }
      size_t end = i + 1;
      while (end < piece && (end >= static_cast<size_t>(got) || now[end] != bytes[done + end])) {
        ++end;
      }
      keep(*pass.overlay, pass.target->overlay_file, at + static_cast<off_t>(i), bytes + done + i,
           static_cast<int>(end - i));
      i = end;
    }
    done += piece;
  }
}

// Ends the program for a size or CRC-32 of the target that is not the patch's, naming both.
[[noreturn]] void end_mismatch(const char* what, const char* name, const char* found,
                               const char* wanted, const char* hint) {
  fail(ExitCode::not_that_file, "%s of %s is %s, the patch wants %s%s", what, printable(name).text,
       found, wanted, hint);
}

// Checks the source's size and CRC-32 against what a UPS or BPS patch was made for; a file that
// is the patch's result already is told so.
void check_source(Target& target, const PatchFacts& facts) {
  const TargetSums found = sum_target(target, false);
  const bool done =
      static_cast<uint64_t>(found.size) == facts.result_size && found.crc == facts.result_crc;
  const char* hint = done ? " (it is the patch's result already)" : "";
  char shown[2][32];
  if (static_cast<uint64_t>(found.size) != facts.source_size) {
    snprintf(shown[0], sizeof shown[0], "%" PRId64 " bytes", static_cast<int64_t>(found.size));
    snprintf(shown[1], sizeof shown[1], "%" PRIu64, facts.source_size);
    end_mismatch("the source size", target.name, shown[0], shown[1], hint);
  }
  if (found.crc != facts.source_crc) {
    snprintf(shown[0], sizeof shown[0], "%08" PRIx32, found.crc);
    snprintf(shown[1], sizeof shown[1], "%08" PRIx32, facts.source_crc);
    end_mismatch("the source CRC-32", target.name, shown[0], shown[1], hint);
  }
}

// The size the patch gives the result, and refuses one smaller than the file: tavlek never
// shortens a file.
uint64_t result_size(const Target& target, const PatchFacts& facts, const char* patch_name) {
  const uint64_t size = static_cast<uint64_t>(target.known_size);
  uint64_t result = facts.checked_sums ? facts.result_size
                    : facts.truncates  ? facts.truncated_size
                                       : size;
  if (result < size) {
    fail(ExitCode::not_that_file,
         "%s makes %s %" PRIu64 " bytes long, shorter than its %" PRIu64
         " bytes, and tavlek never shortens a file; cut it first with truncate -s %" PRIu64 " %s",
         printable(patch_name).text, printable(target.name).text, result, size, result,
         printable(target.name).text);
  }
  return result;
}

// The dry pass: checks the source, builds every write in the overlay, lengthens the result to
// its size, and checks the result's size and CRC-32 over the overlay.
void dry_pass(Run& run, const PatchFile& patch, const char* patch_name, const PatchFacts& facts) {
  Target& target = run.target;
  if (facts.checked_sums) check_source(target, facts);
  const uint64_t size = result_size(target, facts, patch_name);
  DryPass pass = {&target, &run.overlay, facts.truncates ? facts.truncated_size : UINT64_MAX};
  const PatchTarget calls = {&pass, read_source, read_result, write_result};
  apply_patch(patch.bytes, patch.length, patch_name, calls);
  // A result longer than the records reach: NUL bytes up to its end, which a write of its last
  // byte gives, as the gap before it reads as NUL.
  uint8_t last = 0;
  if (size > 0 && read_target(target, static_cast<off_t>(size - 1), &last, 1) != 1) {
    keep(run.overlay, target.overlay_file, static_cast<off_t>(size - 1), &last, 1);
  }
  if (!facts.checked_sums) return;
  const TargetSums made = sum_target(target, false);
  if (static_cast<uint64_t>(made.size) != facts.result_size || made.crc != facts.result_crc) {
    fail(ExitCode::not_that_file,
         "the result of %s on %s would be %" PRId64 " bytes with CRC-32 %08" PRIx32
         ", the patch wants %" PRIu64 " bytes with CRC-32 %08" PRIx32,
         printable(patch_name).text, printable(target.name).text, static_cast<int64_t>(made.size),
         made.crc, facts.result_size, facts.result_crc);
  }
}

// Prints a write as a listing line: its position, the bytes it overwrites ("--" past the end of
// the file) and its new bytes.
void list_write(const Target& target, off_t position, const uint8_t* bytes, int length) {
  uint8_t old[kWriteMost];
  const ssize_t found = platform_read_at(target.fd, position, old, static_cast<size_t>(length));
  char line[6 * kWriteMost + 8];
  char* out = line;
  for (int i = 0; i < length; ++i) {
    *out++ = ' ';
    out = i < found ? put_hex_pair(out, old[i]) : put_text(out, "--");
  }
  out = put_text(out, " ->");
  for (int i = 0; i < length; ++i) {
    *out++ = ' ';
    out = put_hex_pair(out, bytes[i]);
  }
  *out++ = '\n';
  printf("%s: patch at 0x%" PRIx64 ":", printable(target.name).text,
         static_cast<uint64_t>(position));
  fwrite(line, 1, static_cast<size_t>(out - line), stdout);
}

// A write of the run being gathered: bytes that differ from the file, one after another.
struct Pending {
  off_t position;
  int length;
  uint8_t bytes[kWriteMost];
};

// Writes the gathered bytes to the target, or lists them, and empties them; the view is made
// to hold them where it can, so that the writes wait there and go to the file together.
void end_pending(Run& run, Pending& pending, bool listing, long* writes) {
  if (pending.length == 0) return;
  Target& target = run.target;
  if (listing) {
    list_write(target, pending.position, pending.bytes, pending.length);
  } else {
    if (pending.position + pending.length > view_end(target) &&
        !fill_view(target, pending.position) && target.read_error != 0) {
      end_unread(target, target.read_error);
    }
    put_patch(target, pending.position, pending.bytes, pending.length, nullptr);
  }
  ++*writes;
  pending.length = 0;
}

// Gathers the bytes of one run of the overlay that differ from the file into writes of at most
// kWriteMost bytes, each a run of them, across the ends of the overlay's runs.
void write_run(Run& run, const OverlayRun& kept, Pending& pending, bool listing, long* writes) {
  const uint8_t* bytes = run.overlay.bytes + kept.bytes;
  for (int done = 0; done < kept.length;) {
    const off_t at = kept.position + done;
    const int piece = kept.length - done < kWriteMost ? kept.length - done : kWriteMost;
    uint8_t now[kWriteMost];
    const ssize_t got = read_target(run.target, at, now, piece);
    if (got < 0) end_unread(run.target, errno);
    for (int i = 0; i < piece; ++i) {
      if (i < got && now[i] == bytes[done + i]) continue;
      const bool follows = pending.length > 0 && pending.position + pending.length == at + i;
      if (!follows || pending.length == kWriteMost) end_pending(run, pending, listing, writes);
      if (pending.length == 0) pending.position = at + i;
      pending.bytes[pending.length++] = bytes[done + i];
    }
    done += piece;
  }
}

// Writes, or lists, every byte the dry pass left in the overlay that differs from the file, in
// the order of their positions. Returns the writes.
long write_all(Run& run, int file, bool listing) {
  static Pending pending;  // the write being gathered, used by one apply at a time
  pending.length = 0;
  long writes = 0;
  OverlayRun kept;
  for (off_t position = 0; overlay_run_after(run.overlay, file, position, &kept);) {
    write_run(run, kept, pending, listing, &writes);
    position = kept.position + kept.length;
  }
  end_pending(run, pending, listing, &writes);
  return writes;
}

}  // namespace

long run_apply(Run& run, PatchFile& patch, const char* patch_name, const char* target_name,
               bool undo) {
  read_patch(run, patch, patch_name);
  const PatchFacts facts = check_patch(patch.bytes, patch.length, patch_name);
  end_if_stopped(run.flushes);
  if (!open_target(run, target_name, TargetAccess::read)) return -1;
  dry_pass(run, patch, patch_name, facts);
  const int file = run.target.overlay_file;
  const FileStamp stamp = run.target.stamp;
  const off_t size = run.target.known_size;
  long writes = 0;
  if (run.dry_run) {
    // A listing reads the file as it is: the overlay holds the writes apart.
    drop_view(run.target);
    run.target.overlay = nullptr;
    writes = write_all(run, file, true);
  }
  close_target(run.target, run.scan, run.flushes);
  if (!run.dry_run) {
    if (!open_target(run, target_name, TargetAccess::update)) return -1;
    // Another program changed the file since it was checked: the writes may not fit it now.
    if (run.target.stamp.seconds != stamp.seconds ||
        run.target.stamp.nanoseconds != stamp.nanoseconds || run.target.known_size != size) {
      fail(ExitCode::not_that_file, "file %s changed while the patch was checked",
           printable(target_name).text);
    }
    run.settings = {};
    run.settings.undo = undo;
    undo_begin(run.target.undo, run.target, run.flushes, run.settings);
    writes = write_all(run, file, false);
    close_target(run.target, run.scan, run.flushes);
  }
  run.target.name = target_name;
  run.settings.listing = run.dry_run;
  run.job.patches_made = writes;
  report_patches(run);
  return writes;
}
