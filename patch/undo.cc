// The undo file: records of the bytes a command's patches overwrite, written ahead of the patches
// as command-file entries that put the old bytes back.
//
// Each byte is recorded once per command, with its value before the command's first write to
// it, so the entries of one command restore the same bytes whatever order they run in. A later
// command's entries stand before the earlier ones', so one run of the file takes back the latest
// command first and ends at the state before the first.
#include "patch/undo.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/ascii.h"
#include "common/common.h"
#include "common/errors.h"
#include "common/printable.h"
#include "common/text_out.h"
#include "patch/context.h"
#include "patch/engine.h"
#include "platform/platform.h"

namespace {

// Writes the text gathered to the stream's file. A write that fails partway is cut off again, so
// that the file ends with a whole entry.
void write_text(EntryStream* stream) {
  const size_t length = static_cast<size_t>(stream->text_length);
  stream->text_length = 0;
  if (!stream->ok || length == 0) return;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(stream->text);
  if (platform_write_at(stream->fd, stream->written, bytes, length) != length) {
    stream->ok = false;
    (void)platform_truncate(stream->fd, stream->written);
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

// Turns the stream's run into an entry, TARGET +0xPOSs??\hOLDBYTES?, on a line of its own, where
// TARGET is the name the target was given.
void end_run(EntryStream* stream, const char* target_name) {
  if (stream->run_length == 0) return;
  if (stream->text_length > kStreamText - kEntryText) write_text(stream);
  char* out = stream->text + stream->text_length;
  out = put_text(out, target_name);
  out = put_text(out, " +0x");
  out = put_hex_number(out, stream->run_position);
  out = put_text(out, "s??\\h");
  for (int i = 0; i < stream->run_length; ++i) out = put_hex_pair(out, stream->run[i]);
  out = put_text(out, "?\n");
  stream->text_length = static_cast<int>(out - stream->text);
  stream->run_length = 0;
}

// Adds one old byte to the stream's run, ending the run first when the byte does not follow it
// or the run is full.
void add_byte(EntryStream* stream, const char* target_name, off_t position, uint8_t old) {
  if (stream->run_length == kEntryBytes ||
      (stream->run_length > 0 && stream->run_position + stream->run_length != position)) {
    end_run(stream, target_name);
  }
  if (stream->run_length == 0) stream->run_position = position;
  stream->run[stream->run_length++] = old;
}

void start_stream(EntryStream* stream, int fd) {
  stream->fd = fd;
  stream->written = 0;
  stream->ok = true;
  stream->run_length = 0;
  stream->text_length = 0;
}

// Closes the files of the command's undo that are open.
void close_files(Undo& undo) {
  for (int* fd : {&undo.old_fd, &undo.journal.fd, &undo.joined.fd}) {
    if (*fd >= 0) platform_close(*fd);
    *fd = -1;
  }
}

// Ends the program before anything is written to the target, leaving no file of this command.
[[noreturn]] void refuse(Undo& undo, bool created) {
  close_files(undo);
  if (created) {
    (void)platform_remove(undo.journal_name);
    (void)platform_remove(undo.temporary_name);
  }
  fail(ExitCode::write_failed, "cannot write file %s", printable(undo.undo_name));
}

// Whether the name can be read back as the target word of a command-file entry: the reader ends
// the word at white space and the file at a Ctrl-Z, and takes ";" at its start for a comment.
// An "@" at its start would read as a command file's name on a command line.
bool entry_can_name(const char* name) {
  if (name[0] == ';' || name[0] == '@') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (is_ascii_space(*c) || *c == 0x1A) return false;
  }
  return true;
}

void make_name(char* buffer, const char* target_name, const char* more) {
  snprintf(buffer, kUndoNameSize, "%s%s%s", target_name, kUndoSuffix, more);
}

// Puts the comment line into both files: the target, and its size before the command, which a
// file that the command grew is cut back to.
void put_comment(Undo& undo, const char* target_name) {
  for (EntryStream* stream : {&undo.journal, &undo.joined}) {
    stream->text_length =
        snprintf(stream->text, kStreamText,
                 "; undo of a command on %s, which was %lld bytes long before it\n", target_name,
                 static_cast<long long>(undo.start_size));
    write_text(stream);
  }
}

// Puts the entries of the old undo file after the new ones; false when they, or any of the new
// ones before them, could not all be read or written.
bool copy_old_entries(Undo& undo) {
  EntryStream* stream = &undo.joined;
  write_text(stream);
  if (undo.old_fd < 0) return stream->ok;
  off_t copied = 0;
  for (;;) {
    const ssize_t n = platform_read_at(
        undo.old_fd, copied, reinterpret_cast<uint8_t*>(stream->text), sizeof stream->text);
    if (n <= 0) break;
    stream->text_length = static_cast<int>(n);
    write_text(stream);
    copied += static_cast<off_t>(n);
  }
  // The old file is closed before the new one takes its name: Windows replaces no open file.
  platform_close(undo.old_fd);
  undo.old_fd = -1;
  return stream->ok && copied == undo.old_size;
}

// Opens the undo file as it was, and creates the journal and the temporary file, each with its
// comment line; ends the program as undo_begin says when that fails.
void open_files(Undo& undo, const Target& target) {
  undo.start_size = platform_file_size(target.fd);
  if (undo.start_size < 0) refuse(undo, false);
  const int old_fd = platform_open_existing(undo.undo_name);
  if (old_fd == -1) refuse(undo, false);
  undo.old_fd = old_fd == kNoSuchFile ? -1 : old_fd;
  undo.old_size = undo.old_fd >= 0 ? platform_file_size(undo.old_fd) : 0;
  const int journal_fd = platform_create_file(undo.journal_name, target.fd);
  if (journal_fd == kFileExists) {
    close_files(undo);
    fail(ExitCode::write_failed,
         "%s was left by a run that did not finish: remove it, after taking that run back with "
         "@%s if wanted",
         printable(undo.journal_name), printable(undo.journal_name));
  }
  if (journal_fd < 0) refuse(undo, false);
  start_stream(&undo.journal, journal_fd);
  // A temporary file left by a run that was stopped while it completed its undo file holds
  // nothing the journal does not.
  int temporary_fd = -1;
  if (platform_remove(undo.temporary_name)) {
    temporary_fd = platform_create_file(undo.temporary_name, target.fd);
  }
  if (temporary_fd < 0) refuse(undo, true);
  start_stream(&undo.joined, temporary_fd);
  put_comment(undo, target.name);
  if (!undo.journal.ok || !undo.joined.ok) refuse(undo, true);
}

}  // namespace

void undo_begin(Run& run) {
  Undo& undo = run.undo;
  undo.active = false;
  // A listing patches nothing, so it has nothing to record.
  if (!run.settings.undo || run.settings.listing) return;
  const char* name = run.target.name;
  if (!entry_can_name(name)) {
    fail(ExitCode::syntax_error,
         "cannot record the undo of %s: a command file cannot name it (white space, Ctrl-Z, or "
         "a leading ; or @)",
         printable(name));
  }
  make_name(undo.undo_name, name, "");
  make_name(undo.journal_name, name, kJournalSuffix);
  make_name(undo.temporary_name, name, kTemporarySuffix);
  open_files(undo, run.target);
  memset(undo.overwritten, 0xFF, sizeof undo.overwritten);
  undo.recorded = false;
  undo.active = true;
}

bool undo_record(Run& run, off_t position, const uint8_t* old, int length) {
  Undo& undo = run.undo;
  if (!undo.active || length <= 0 || position >= undo.start_size) return true;
  const char* name = run.target.name;
  const off_t inside = undo.start_size - position;
  const int found = inside < length ? static_cast<int>(inside) : length;
  for (int i = 0; i < found; ++i) {
    const off_t at = position + i;
    off_t* slot = &undo.overwritten[static_cast<uint64_t>(at) % kOverwrittenSlots];
    if (*slot == at) continue;
    *slot = at;
    add_byte(&undo.journal, name, at, old[i]);
    add_byte(&undo.joined, name, at, old[i]);
    undo.recorded = true;
  }
  end_run(&undo.journal, name);
  write_text(&undo.journal);
  return undo.journal.ok && undo.joined.ok;
}

bool undo_finish(Run& run) {
  Undo& undo = run.undo;
  if (!undo.active) return true;
  // A command that overwrote nothing still leaves its comment line when it grew the file, as
  // the last comment line must give the length before the first command.
  if (!undo.recorded && platform_file_size(run.target.fd) == undo.start_size) {
    close_files(undo);
    undo.active = false;
    for (const char* name : {undo.temporary_name, undo.journal_name}) {
      if (!platform_remove(name)) {
        fail(ExitCode::write_failed, "cannot remove file %s", printable(name));
      }
    }
    return true;
  }
  end_run(&undo.joined, run.target.name);
  write_text(&undo.joined);
  // Once renamed and its folder flushed, the undo file holds every record, and the journal,
  // which holds only this command's, can go.
  const bool done = copy_old_entries(undo) && platform_sync(undo.joined.fd) &&
                    platform_rename(undo.temporary_name, undo.undo_name) &&
                    platform_sync_folder(undo.undo_name) && platform_remove(undo.journal_name);
  if (!done) {
    // The journal stays as the way back; the failed write that follows flushes it.
    return false;
  }
  close_files(undo);
  undo.active = false;
  return true;
}

void undo_keep_journal(Undo& undo) {
  if (!undo.active) return;
  (void)platform_remove(undo.temporary_name);
  (void)platform_sync(undo.journal.fd);
  (void)platform_sync_folder(undo.journal_name);
}

void undo_release(Undo& undo) {
  if (undo.active) (void)platform_remove(undo.temporary_name);
  undo.active = false;
  close_files(undo);
}

const char* undo_file_name(const Undo& undo) {
  return undo.undo_name;
}
