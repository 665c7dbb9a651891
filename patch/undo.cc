// The undo file: records of the bytes a command's patches overwrite, written ahead of the patches
// as command-file entries that put the old bytes back.
//
// Each byte is recorded once per command, with its value before the command's first write to
// it, so the entries of one command restore the same bytes whatever order they run in. A later
// command's entries stand before the earlier ones', so one run of the file takes back the latest
// command first and ends at the state before the first.
#include "patch/undo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/ascii.h"
#include "common/common.h"
#include "common/errors.h"
#include "common/printable.h"
#include "common/state.h"
#include "common/text_out.h"
#include "patch/engine.h"
#include "platform/platform.h"

namespace {

// Old bytes in one entry: its \h text of 2 + 512 characters fits a command-file field (1,022
// characters) and, after the longest conditions field, the command-text buffer.
constexpr int kEntryBytes = 256;
// The longest conditions field of an entry: "+0x", 16 hexadecimal digits and "s".
constexpr int kEntryConditions = 20;
static_assert(kEntryConditions + 2 + 2 + 2 * kEntryBytes + 1 < kCommandTextSize);
// The longest entry: the name, " ", the conditions, "??\h", the old bytes, "?" and a newline.
constexpr int kEntryText = kNameSize + 1 + kEntryConditions + 4 + 2 * kEntryBytes + 2;
// Characters gathered for one file before they are written to it: room for many entries.
constexpr int kStreamText = 1 << 16;
static_assert(kStreamText >= kEntryText);
// The positions a command overwrote, kept by position modulo this count. A patch overwrites
// fewer bytes than a command text holds, and the patches' first positions increase, so a
// position that a later patch may overwrite again is never pushed out by another.
constexpr int kOverwrittenSlots = kCommandTextSize;
// The undo file's name is the target's with this appended; the journal's and the temporary
// file's append one of the others to that.
constexpr char kUndoSuffix[] = ".undo";
constexpr char kJournalSuffix[] = ".new";
constexpr char kTemporarySuffix[] = ".tmp";
static_assert(sizeof kJournalSuffix == sizeof kTemporarySuffix);
// The three names of a target's name that fits its buffer, with their NUL.
constexpr int kUndoNameSize = kNameSize + sizeof kUndoSuffix + sizeof kJournalSuffix - 2;

// Entries on their way to one file: the run of old bytes being gathered, then the text of the
// entries made, until it is written.
struct EntryStream {
  int fd = -1;               // the file the entries go to, -1 when none is open
  off_t written;             // bytes written to it so far
  bool ok;                   // every write to it so far succeeded
  off_t run_position;        // file position of the run's first byte
  int run_length;            // old bytes in the run
  uint8_t run[kEntryBytes];  // the run's old bytes
  int text_length;           // characters in text
  char text[kStreamText];    // entries not yet written
};

// The undo file of the command that runs on the open target.
struct Undo {
  bool active;                           // the command records its undo
  bool recorded;                         // some byte was recorded
  off_t start_size;                      // the target's size when the command began
  int old_fd = -1;                       // the undo file as it was, -1 when there was none
  off_t old_size;                        // its size
  EntryStream journal;                   // one entry per record, written before its patch
  EntryStream joined;                    // the same bytes joined into runs
  off_t overwritten[kOverwrittenSlots];  // positions overwritten, by position modulo the count
  char undo_name[kUndoNameSize];         // NAME.undo
  char journal_name[kUndoNameSize];      // NAME.undo.new
  char temporary_name[kUndoNameSize];    // NAME.undo.tmp
};

Undo undo;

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

// Turns the stream's run into an entry, TARGET +0xPOSs??\hOLDBYTES?, on a line of its own.
void end_run(EntryStream* stream) {
  if (stream->run_length == 0) return;
  if (stream->text_length > kStreamText - kEntryText) write_text(stream);
  char* out = stream->text + stream->text_length;
  out = put_text(out, target.name);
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
void add_byte(EntryStream* stream, off_t position, uint8_t old) {
  if (stream->run_length == kEntryBytes ||
      (stream->run_length > 0 && stream->run_position + stream->run_length != position)) {
    end_run(stream);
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

// Closes the files of the command's undo that are open. Only a caller in the same process that
// caught the end of an earlier command can find any open when a command begins.
void close_files() {
  for (int* fd : {&undo.old_fd, &undo.journal.fd, &undo.joined.fd}) {
    if (*fd >= 0) platform_close(*fd);
    *fd = -1;
  }
}

// Ends the program before anything is written to the target, leaving no file of this command.
[[noreturn]] void refuse(bool created) {
  close_files();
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

void make_name(char* buffer, const char* more) {
  snprintf(buffer, kUndoNameSize, "%s%s%s", target.name, kUndoSuffix, more);
}

// Puts the comment line into both files: the target, and its size before the command, which a
// file that the command grew is cut back to.
void put_comment() {
  for (EntryStream* stream : {&undo.journal, &undo.joined}) {
    stream->text_length =
        snprintf(stream->text, kStreamText,
                 "; undo of a command on %s, which was %lld bytes long before it\n", target.name,
                 static_cast<long long>(undo.start_size));
    write_text(stream);
  }
}

// Puts the entries of the old undo file after the new ones; false when they, or any of the new
// ones before them, could not all be read or written.
bool copy_old_entries() {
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
  return stream->ok && copied == undo.old_size;
}

// Removes the temporary file of a command that ends the program before its undo file is
// complete; the journal, which stays, holds every record it held.
void remove_temporary() {
  if (undo.active) (void)platform_remove(undo.temporary_name);
}

}  // namespace

void undo_begin() {
  close_files();
  undo.active = false;
  // A listing patches nothing, so it has nothing to record.
  if (!settings.undo || settings.listing) return;
  static bool cleanup_registered = false;
  if (!cleanup_registered) cleanup_registered = atexit(remove_temporary) == 0;
  if (!entry_can_name(target.name)) {
    fail(ExitCode::syntax_error,
         "cannot record the undo of %s: a command file cannot name it (white space, Ctrl-Z, or "
         "a leading ; or @)",
         printable(target.name));
  }
  make_name(undo.undo_name, "");
  make_name(undo.journal_name, kJournalSuffix);
  make_name(undo.temporary_name, kTemporarySuffix);
  undo.start_size = platform_file_size(target.fd);
  if (undo.start_size < 0) refuse(false);
  const int old_fd = platform_open_existing(undo.undo_name);
  if (old_fd == -1) refuse(false);
  undo.old_fd = old_fd == kNoSuchFile ? -1 : old_fd;
  undo.old_size = undo.old_fd >= 0 ? platform_file_size(undo.old_fd) : 0;
  const int journal_fd = platform_create_file(undo.journal_name, target.fd);
  if (journal_fd == kFileExists) {
    close_files();
    fail(ExitCode::write_failed,
         "%s was left by a run that did not finish: remove it, after taking that run back with "
         "@%s if wanted",
         printable(undo.journal_name), printable(undo.journal_name));
  }
  if (journal_fd < 0) refuse(false);
  start_stream(&undo.journal, journal_fd);
  // A temporary file left by a run that was stopped while it completed its undo file holds
  // nothing the journal does not.
  int temporary_fd = -1;
  if (platform_remove(undo.temporary_name)) {
    temporary_fd = platform_create_file(undo.temporary_name, target.fd);
  }
  if (temporary_fd < 0) refuse(true);
  start_stream(&undo.joined, temporary_fd);
  put_comment();
  if (!undo.journal.ok || !undo.joined.ok) refuse(true);
  memset(undo.overwritten, 0xFF, sizeof undo.overwritten);
  undo.recorded = false;
  undo.active = true;
}

bool undo_record(off_t position, const uint8_t* old, int length) {
  if (!undo.active || length <= 0 || position >= undo.start_size) return true;
  const off_t inside = undo.start_size - position;
  const int found = inside < length ? static_cast<int>(inside) : length;
  for (int i = 0; i < found; ++i) {
    const off_t at = position + i;
    off_t* slot = &undo.overwritten[static_cast<uint64_t>(at) % kOverwrittenSlots];
    if (*slot == at) continue;
    *slot = at;
    add_byte(&undo.journal, at, old[i]);
    add_byte(&undo.joined, at, old[i]);
    undo.recorded = true;
  }
  end_run(&undo.journal);
  write_text(&undo.journal);
  return undo.journal.ok && undo.joined.ok;
}

bool undo_finish() {
  if (!undo.active) return true;
  // A command that overwrote nothing still leaves its comment line when it grew the file, as
  // the last comment line must give the length before the first command.
  if (!undo.recorded && platform_file_size(target.fd) == undo.start_size) {
    close_files();
    undo.active = false;
    for (const char* name : {undo.temporary_name, undo.journal_name}) {
      if (!platform_remove(name)) {
        fail(ExitCode::write_failed, "cannot remove file %s", printable(name));
      }
    }
    return true;
  }
  end_run(&undo.joined);
  write_text(&undo.joined);
  // Once renamed and its folder flushed, the undo file holds every record, and the journal,
  // which holds only this command's, can go.
  const bool done = copy_old_entries() && platform_sync(undo.joined.fd) &&
                    platform_rename(undo.temporary_name, undo.undo_name) &&
                    platform_sync_folder(undo.undo_name) && platform_remove(undo.journal_name);
  if (!done) {
    // The journal stays as the way back; the failed write that follows flushes it.
    return false;
  }
  close_files();
  undo.active = false;
  return true;
}

void undo_keep_journal() {
  if (!undo.active) return;
  (void)platform_remove(undo.temporary_name);
  (void)platform_sync(undo.journal.fd);
  (void)platform_sync_folder(undo.journal_name);
}

const char* undo_file_name() {
  return undo.undo_name;
}
