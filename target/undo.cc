// The undo file: records of the bytes a command's patches overwrite, written ahead of the patches
// as command-file entries that put the old bytes back.
//
// Each byte is recorded once per command, with its value before the command's first write to
// it, so the entries of one command cover bytes apart and restore the same bytes whatever order
// they run in. A later command's entries stand before the earlier ones', so one run of the file
// takes back the latest command first and ends at the state before the first. The undo file's
// entries each check that the file still holds the bytes the command left there: after the later
// commands are taken back, it holds them again. The journal's entries write blindly, as after a
// kill no one knows which patches reached the file.
#include "target/undo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "common/ascii.h"
#include "common/common.h"
#include "common/errors.h"
#include "common/printable.h"
#include "common/text_out.h"
#include "platform/platform.h"
#include "target/kept.h"
#include "target/target.h"
#include "target/undo_check.h"

namespace {

// Writes the text gathered to the stream's file. A write that fails partway is cut off again, so
// that the file ends with a whole entry.
void write_text(EntryStream* stream) {
  const size_t length = static_cast<size_t>(stream->text_length);
  stream->text_length = 0;
  if (stream->error != 0 || length == 0) return;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(stream->text);
  if (platform_write_at(stream->fd, stream->written, bytes, length) != length) {
    // The write's errno is the reason its failure is reported with, whatever the cut does.
    stream->error = errno;
    (void)platform_truncate(stream->fd, stream->written);
    errno = stream->error;
    return;
  }
  stream->written += static_cast<off_t>(length);
}

char* put_hex_number(char* out, off_t value) {
  int shift = 0;
  while (shift < 60 && (value >> (shift + 4)) != 0) shift += 4;
  for (; shift >= 0; shift -= 4) *out++ = hex_digit(static_cast<int>(value >> shift));
  return out;
}

// Starts an entry, TARGET followed by a blank, where TARGET is the name the entries give the
// target in its folder; the text gathered goes to the file first when the longest entry might
// not fit behind it.
char* start_entry(EntryStream* stream, const char* target_name) {
  if (stream->text_length > kStreamText - kEntryText) write_text(stream);
  return put_text(stream->text + stream->text_length, target_name);
}

char* put_hex_bytes(char* out, const uint8_t* bytes, int length) {
  out = put_text(out, "\\h");
  for (int i = 0; i < length; ++i) out = put_hex_pair(out, bytes[i]);
  return out;
}

void end_entry(EntryStream* stream, char* out) {
  out = put_text(out, "?\n");
  stream->text_length = static_cast<int>(out - stream->text);
}

// Turns the journal's run into an entry, TARGET +0xPOSs??\hOLDBYTES?, on a line of its own. It
// writes blindly, so that it takes its bytes back whatever a kill left there.
void end_run(EntryStream* stream, const char* target_name) {
  if (stream->run_length == 0) return;
  char* out = put_text(start_entry(stream, target_name), " +0x");
  out = put_hex_number(out, stream->run_position);
  out = put_hex_bytes(put_text(out, "s??"), stream->run, stream->run_length);
  end_entry(stream, out);
  stream->run_length = 0;
}

// Whether the byte at position cannot join the stream's run: it does not follow the run, or the
// run is full.
bool breaks_run(const EntryStream* stream, off_t position) {
  return stream->run_length == kEntryBytes ||
         (stream->run_length > 0 && stream->run_position + stream->run_length != position);
}

void append_to_run(EntryStream* stream, off_t position, uint8_t old) {
  if (stream->run_length == 0) stream->run_position = position;
  stream->run[stream->run_length++] = old;
}

// Adds one old byte to the journal's run, ending the run first when the byte cannot join it.
void add_byte(EntryStream* stream, const char* target_name, off_t position, uint8_t old) {
  if (breaks_run(stream, position)) end_run(stream, target_name);
  append_to_run(stream, position, old);
}

// Turns a run of the undo file into an entry that checks before it writes,
// TARGET =1a+0xPOSs?\hNEWBYTES?\hOLDBYTES?, on a line of its own: NEWBYTES are the bytes the
// file holds there now, which no later patch of the command changes. A failed read of them
// fails the undo file, as a failed write does.
void put_checked_entry(EntryStream* stream, const Target& target, const char* entry_name,
                       off_t position, const uint8_t* old, int length) {
  uint8_t now[kEntryBytes];
  const ssize_t got = read_target(target, position, now, length);
  // A read that comes short met the file's end, which the run's own patches lie within.
  if (got != length && stream->error == 0) stream->error = got < 0 ? errno : EIO;
  char* out = put_text(start_entry(stream, entry_name), " =1a+0x");
  out = put_hex_number(out, position);
  out = put_hex_bytes(put_text(out, "s?"), now, length);
  out = put_hex_bytes(put_text(out, "?"), old, length);
  end_entry(stream, out);
}

// Ends the run of the undo file being gathered: it waits with the others whose new bytes a later
// patch may still change.
void hold_run(Undo& undo) {
  EntryStream* joined = &undo.joined;
  if (joined->run_length == 0) return;
  undo.pending[undo.pending_count++] =
      PendingRun{joined->run_position, joined->run_length, undo.pending_used};
  memcpy(undo.pending_old + undo.pending_used, joined->run,
         static_cast<size_t>(joined->run_length));
  undo.pending_used += joined->run_length;
  joined->run_length = 0;
}

// Puts every waiting run that ends at or before the position into the undo file, as no patch
// from there on changes it, and keeps the others in their order.
void settle_runs(Undo& undo, const Target& target, off_t below) {
  int kept = 0, kept_used = 0;
  for (int i = 0; i < undo.pending_count; ++i) {
    const PendingRun run = undo.pending[i];
    const uint8_t* old = undo.pending_old + run.old;
    if (run.position + run.length <= below) {
      put_checked_entry(&undo.joined, target, undo.entry_name, run.position, old, run.length);
      continue;
    }
    memmove(undo.pending_old + kept_used, old, static_cast<size_t>(run.length));
    undo.pending[kept++] = PendingRun{run.position, run.length, kept_used};
    kept_used += run.length;
  }
  undo.pending_count = kept;
  undo.pending_used = kept_used;
}

// Adds one old byte to the undo file's run, ending the run first when the byte cannot join it.
void join_byte(Undo& undo, off_t position, uint8_t old) {
  if (breaks_run(&undo.joined, position)) hold_run(undo);
  append_to_run(&undo.joined, position, old);
}

void start_stream(EntryStream* stream, int fd) {
  stream->fd = fd;
  stream->written = 0;
  stream->error = 0;
  stream->run_length = 0;
  stream->text_length = 0;
}

// Closes the files of the command's undo that are open.
void close_files(Undo& undo) {
  for (int* fd : {&undo.old_fd, &undo.folder_fd, &undo.journal.fd, &undo.joined.fd}) {
    if (*fd >= 0) platform_close(*fd);
    *fd = -1;
  }
}

// Ends the program before anything is written to the target, leaving no file of this command,
// with "cannot write file", the file that failed and errno, that of the call that failed, as the
// reason.
[[noreturn]] void refuse(Undo& undo, bool created, const char* failed) {
  const int reason = errno;
  close_files(undo);
  if (created) {
    (void)platform_remove(undo.journal_name);
    (void)platform_remove(undo.temporary_name);
  }
  fail(ExitCode::write_failed, "cannot write file %s: %s", printable(failed).text,
       system_reason(reason));
}

// Ends the program before anything is written to the target, as refuse does, for a file of
// the target's name that the program did not make for it, saying why.
[[noreturn]] void refuse_stranger(Undo& undo, const char* file, const char* target_name,
                                  const char* why) {
  close_files(undo);
  fail(ExitCode::write_failed, "%s is not an undo file of %s: %s", printable(file).text,
       printable(target_name).text, why);
}

// Why platform_open_own_file refused a file, as the message says it.
const char* stranger_text(Stranger stranger) {
  switch (stranger) {
    case Stranger::symbolic_link: return "it is a symbolic link";
    case Stranger::not_regular: return "it is no regular file";
    case Stranger::linked: return "it has another name, a hard link";
    case Stranger::other_owner: return "another user owns it";
    case Stranger::none: break;
  }
  return "";
}

void make_name(char* buffer, const char* target_name, const char* more) {
  snprintf(buffer, kUndoNameSize, "%s%s%s", target_name, kUndoSuffix, more);
}

// Puts the comment line into the stream's file: the target, and its size before the command,
// which a file that the command grew is cut back to.
void put_comment(EntryStream* stream, const char* target_name, off_t start_size) {
  stream->text_length =
      snprintf(stream->text, kStreamText, "%s%s%s%lld%s", kUndoCommentStart, target_name,
               kUndoCommentSize, static_cast<long long>(start_size), kUndoCommentEnd);
  write_text(stream);
}

// Reads the open file whole through the check, as an undo file or a journal; false when a read
// failed.
bool check_file(int fd, UndoCheck& check, bool journal) {
  start_undo_check(check, journal);
  uint8_t bytes[1 << 12];  // read at a time
  off_t at = 0;
  ssize_t n = 0;
  while ((n = platform_read_at(fd, at, bytes, sizeof bytes)) > 0) {
    check_undo_bytes(check, reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
    at += n;
  }
  end_undo_check(check);
  return n == 0;
}

// Whether the name a comment line gives is, in the folder of the target's name, the target: the
// same file under any spelling of the target's name.
bool names_target(const char* given, const char* target_name, const FileId& id) {
  char name[kNameSize];
  if (!name_beside(name, target_name, given)) return false;
  FileId found;
  return platform_name_id(name, &found) && found.device == id.device && found.inode == id.inode;
}

// Ends the program before anything is written, as refuse_stranger does, with the line that the
// check found not to be the program's.
[[noreturn]] void refuse_line(Undo& undo, const char* file, const char* target_name,
                              const UndoCheck& check) {
  char why[64];
  snprintf(why, sizeof why, "line %ld %s", check.bad_line, check.why);
  refuse_stranger(undo, file, target_name, why);
}

// Opens the file of the name, NAME.undo or a journal left behind, and checks it whole, when it is
// the program's own undo file of the target: the user's, and every line one the program writes
// for the target; kNoSuchFile when there is none. A journal may end inside an entry, or be
// unstarted. Ends the program as refuse_stranger does when it is not, and as refuse does when it
// cannot be read; nothing is created by then. The check gets the name its comment lines give.
int open_undo_of(Undo& undo, const char* target_name, const FileId& id, WaitingFlushes& flushes,
                 const char* name, bool journal, UndoCheck& check) {
  Stranger stranger = Stranger::none;
  const int fd = open_freeing(flushes, [&] { return platform_open_own_file(name, &stranger); });
  if (fd == kNoSuchFile) return fd;
  if (fd < 0 && stranger != Stranger::none) {
    refuse_stranger(undo, name, target_name, stranger_text(stranger));
  }
  if (fd < 0) refuse(undo, false, name);
  if (!check_file(fd, check, journal)) {
    platform_close(fd);
    refuse(undo, false, name);
  }
  if (check.shape == UndoShape::bad) {
    platform_close(fd);
    refuse_line(undo, name, target_name, check);
  }
  if (check.shape == UndoShape::unstarted) return fd;
  if (check.shape == UndoShape::not_undo || !names_target(check.name, target_name, id)) {
    platform_close(fd);
    refuse_stranger(undo, name, target_name,
                    "it does not begin with the comment line of an undo file of that name");
  }
  return fd;
}

// Checks the files that a command with u finds beside the target before it makes any: opens
// NAME.undo, when there is one, and gives its name to the new entries, or the target's name in
// its folder when there is none; passes over a journal that is spent or unstarted, and with
// remove_spent removes it, and ends the program for any other left behind, as undo_begin says.
void check_left_files(Undo& undo, const char* target_name, const FileId& id,
                      WaitingFlushes& flushes, bool remove_spent) {
  make_name(undo.undo_name, target_name, "");
  make_name(undo.journal_name, target_name, kJournalSuffix);
  make_name(undo.temporary_name, target_name, kTemporarySuffix);
  UndoCheck check;
  const int old_fd = open_undo_of(undo, target_name, id, flushes, undo.undo_name, false, check);
  undo.old_fd = old_fd == kNoSuchFile ? -1 : old_fd;
  const char* entry_name =
      undo.old_fd >= 0 ? check.name : target_name + platform_folder_length(target_name);
  snprintf(undo.entry_name, sizeof undo.entry_name, "%s", entry_name);
  const int left = open_undo_of(undo, target_name, id, flushes, undo.journal_name, true, check);
  if (left == kNoSuchFile) return;
  platform_close(left);
  // The run that left it was stopped before it wrote a record, or after its undo file took its
  // name, before it removed the journal: that is done now.
  if (check.shape == UndoShape::unstarted || journal_spent(undo.journal_name, check)) {
    if (remove_spent && !platform_remove(undo.journal_name)) refuse(undo, false, undo.journal_name);
    return;
  }
  close_files(undo);
  fail(ExitCode::write_failed,
       "%s was left by a run that did not finish: remove it, after taking that run back with "
       "@%s if wanted",
       printable(undo.journal_name).text, printable(undo.journal_name).text);
}

// Puts the entries of the old undo file after the new ones; false when they, or any of the new
// ones before them, could not all be read or written.
bool copy_old_entries(Undo& undo) {
  EntryStream* stream = &undo.joined;
  write_text(stream);
  if (undo.old_fd < 0) return stream->error == 0;
  off_t copied = 0;
  ssize_t n = 0;
  while ((n = platform_read_at(undo.old_fd, copied, reinterpret_cast<uint8_t*>(stream->text),
                               sizeof stream->text)) > 0) {
    stream->text_length = static_cast<int>(n);
    write_text(stream);
    copied += static_cast<off_t>(n);
  }
  // The old file is closed before the new one takes its name: Windows replaces no open file.
  platform_close(undo.old_fd);
  undo.old_fd = -1;
  if (stream->error != 0 || n < 0) return false;
  // An old file whose size changed since it was opened was changed by another: its copy would
  // not be what was read then. No call failed, so the reason given is that of a failed read.
  if (copied != undo.old_size) errno = EIO;
  return copied == undo.old_size;
}

// Creates one of the helper files, owner-only; -1 when that failed, kFileExists when the name
// is taken.
int create_helper(WaitingFlushes& flushes, const char* name) {
  return open_freeing(flushes, [&] { return platform_create_own_file(name); });
}

// Opens the undo file as it was and its folder, and creates the journal and the temporary file,
// each with its comment line; ends the program as undo_begin says when that fails.
void open_files(Undo& undo, const Target& target, WaitingFlushes& flushes) {
  undo.start_size = platform_file_size(target.fd);
  if (undo.start_size < 0) refuse(undo, false, undo.undo_name);
  check_left_files(undo, target.name, target.id, flushes, true);
  undo.old_size = undo.old_fd >= 0 ? platform_file_size(undo.old_fd) : 0;
  undo.folder_fd = open_freeing(flushes, [&] { return platform_open_folder(undo.undo_name); });
  if (undo.folder_fd < 0) refuse(undo, false, undo.undo_name);
  const int journal_fd = create_helper(flushes, undo.journal_name);
  // The journal checked was there; one that came since is no one's way back this run knows of.
  if (journal_fd == kFileExists) errno = EEXIST;
  if (journal_fd < 0) refuse(undo, false, undo.journal_name);
  start_stream(&undo.journal, journal_fd);
  undo.journal_flushed = 0;
  // A temporary file left by a run that was stopped while it completed its undo file holds
  // nothing the journal does not.
  int temporary_fd = -1;
  if (platform_remove(undo.temporary_name))
    temporary_fd = create_helper(flushes, undo.temporary_name);
  if (temporary_fd < 0) refuse(undo, true, undo.temporary_name);
  start_stream(&undo.joined, temporary_fd);
  put_comment(&undo.journal, undo.entry_name, undo.start_size);
  if (undo.journal.error != 0) refuse(undo, true, undo.journal_name);
  put_comment(&undo.joined, undo.entry_name, undo.start_size);
  if (undo.joined.error != 0) refuse(undo, true, undo.temporary_name);
}

// Ends the journal with the line that says the undo file holds its records, and flushes it; false
// when that failed.
bool hold_journal(Undo& undo) {
  EntryStream* journal = &undo.journal;
  write_text(journal);
  undo.held_at = journal->written;
  journal->text_length = static_cast<int>(put_text(journal->text, kJournalHeld) - journal->text);
  write_text(journal);
  if (journal->error != 0) errno = journal->error;
  return journal->error == 0 && platform_sync_data(journal->fd);
}

// Completes the undo file of a command that recorded: its entries, the old ones after them, its
// flush and its rename over NAME.undo, then the folder's flush and the journal's removal. Returns
// the file that failed, with errno that of the call that failed, or nullptr when all went well.
const char* complete_undo_file(Undo& undo, int target_fd) {
  if (!copy_old_entries(undo)) {
    if (undo.joined.error == 0) return undo.undo_name;
    errno = undo.joined.error;
    return undo.temporary_name;
  }
  platform_share_like(undo.joined.fd, target_fd);
  if (!platform_sync(undo.joined.fd)) return undo.temporary_name;
  // The journal's last line says that the undo file holds its records, so that a journal found
  // with it and without the temporary file, which the rename takes, is known to be spent.
  if (!hold_journal(undo)) return undo.journal_name;
  if (!platform_rename(undo.temporary_name, undo.undo_name)) return undo.undo_name;
  undo.renamed = true;
  // Once renamed and its folder flushed, the undo file holds every record, and the journal,
  // which holds only this command's, can go.
  if (!platform_sync(undo.folder_fd)) return undo.undo_name;
  if (!platform_remove(undo.journal_name)) return undo.journal_name;
  return nullptr;
}

// Leaves the journal, which holds every record, for a command that ends before its undo file is
// complete: the temporary file goes, after the journal's last line when the undo file did not
// take its name, and the journal is shared as the target is.
void leave_journal(Undo& undo, int target_fd) {
  if (undo.held_at >= 0 && !undo.renamed) (void)platform_truncate(undo.journal.fd, undo.held_at);
  (void)platform_remove(undo.temporary_name);
  platform_share_like(undo.journal.fd, target_fd);
}

}  // namespace

void check_undo_name(const char* target_name) {
  const char* name = target_name + platform_folder_length(target_name);
  if (!entry_can_name(name)) {
    fail(ExitCode::syntax_error,
         "cannot record the undo of %s: a command file cannot name it (white space, Ctrl-Z, or "
         "a leading ; or @)",
         printable(target_name).text);
  }
}

void undo_begin(Undo& undo, const Target& target, WaitingFlushes& flushes,
                const RunSettings& settings) {
  undo.active = false;
  // A dry run, a listing's too, patches nothing, so it has nothing to record.
  if (!settings.undo || target.overlay != nullptr) return;
  check_undo_name(target.name);
  open_files(undo, target, flushes);
  memset(undo.overwritten, 0xFF, sizeof undo.overwritten);
  undo.pending_count = 0;
  undo.pending_used = 0;
  undo.recorded = false;
  undo.held_at = -1;
  undo.renamed = false;
  undo.active = true;
}

void check_undo_files(Undo& undo, const char* target_name, WaitingFlushes& flushes) {
  check_undo_name(target_name);
  // A target that is not there is skipped by the run.
  FileId id;
  if (!platform_name_id(target_name, &id)) return;
  check_left_files(undo, target_name, id, flushes, false);
  close_files(undo);
}

bool undo_record(Undo& undo, const Target& target, off_t position, const uint8_t* old, int length,
                 const uint8_t* kept) {
  if (!undo.active || length <= 0 || position >= undo.start_size) return true;
  const char* name = undo.entry_name;
  // No patch from this one on writes before its position, so the runs that end there are final.
  settle_runs(undo, target, position);
  const off_t inside = undo.start_size - position;
  const int found = inside < length ? static_cast<int>(inside) : length;
  for (int i = 0; i < found; ++i) {
    const off_t at = position + i;
    off_t* slot = &undo.overwritten[static_cast<uint64_t>(at) % kOverwrittenSlots];
    if ((kept != nullptr && kept[i] == kKeptByte) || *slot == at) continue;
    *slot = at;
    add_byte(&undo.journal, name, at, old[i]);
    join_byte(undo, at, old[i]);
    undo.recorded = true;
  }
  end_run(&undo.journal, name);
  if (undo.journal.error != 0) {
    undo.failed = UndoFailure{undo.journal_name, undo.journal.error};
  } else if (undo.joined.error != 0) {
    undo.failed = UndoFailure{undo.temporary_name, undo.joined.error};
  } else {
    return true;
  }
  return false;
}

bool undo_flush_journal(Undo& undo) {
  if (!undo.active) return true;
  EntryStream* journal = &undo.journal;
  write_text(journal);
  if (journal->error == 0 && journal->written == undo.journal_flushed) return true;
  // The journal is new, so its name reaches the disk with the folder's first flush.
  const bool first = undo.journal_flushed == 0;
  if (journal->error == 0 &&
      !(platform_sync_data(journal->fd) && (!first || platform_sync(undo.folder_fd)))) {
    journal->error = errno;
  }
  if (journal->error != 0) {
    undo.failed = UndoFailure{undo.journal_name, journal->error};
    return false;
  }
  undo.journal_flushed = journal->written;
  return true;
}

bool undo_finish(Undo& undo, const Target& target) {
  if (!undo.active) return true;
  // A command that overwrote nothing still leaves its comment line when it grew the file, as
  // the last comment line must give the length before the first command.
  if (!undo.recorded && platform_file_size(target.fd) == undo.start_size) {
    close_files(undo);
    undo.active = false;
    for (const char* name : {undo.temporary_name, undo.journal_name}) {
      if (!platform_remove(name)) {
        const int reason = errno;
        fail(ExitCode::write_failed, "cannot remove file %s: %s", printable(name).text,
             system_reason(reason));
      }
    }
    return true;
  }
  hold_run(undo);
  settle_runs(undo, target, std::numeric_limits<off_t>::max());
  if (const char* failed = complete_undo_file(undo, target.fd)) {
    // The journal stays as the way back; the failed write that follows flushes it.
    undo.failed = UndoFailure{failed, errno};
    return false;
  }
  close_files(undo);
  undo.active = false;
  return true;
}

void undo_keep_journal(Undo& undo, int target_fd) {
  if (!undo.active) return;
  leave_journal(undo, target_fd);
  (void)platform_sync(undo.journal.fd);
  (void)platform_sync(undo.folder_fd);
  undo.active = false;
}

void undo_release(Undo& undo, int target_fd) {
  if (undo.active) leave_journal(undo, target_fd);
  undo.active = false;
  close_files(undo);
}

UndoFailure undo_failure(const Undo& undo) {
  return undo.failed;
}
