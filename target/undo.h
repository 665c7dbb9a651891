// The undo file of a command with u: the bytes its patches overwrite, as a command file that
// puts them back. NAME.undo.new, the journal, gets each record on disk before its patch is
// written; NAME.undo.tmp gets the same records joined into runs, each with the bytes the command
// left there, then the entries of the old NAME.undo, and is renamed over NAME.undo when the
// command ends. The state is the open target's (Target::undo); run_job begins it, and the write
// path of target/target.cc records, flushes, completes and lets go of it.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "common/common.h"

struct Target;
struct WaitingFlushes;

// Old bytes in one entry. An entry of the complete undo file holds them twice, as the bytes it
// expects and as the bytes it puts back: its two \h texts of 2 + 496 characters each fit a
// command-file field (1,022 characters) and, after the longest conditions field, the
// command-text buffer.
constexpr int kEntryBytes = 248;
// The longest conditions field of an entry: "=1a+0x", 16 hexadecimal digits and "s".
constexpr int kEntryConditions = 23;
static_assert(kEntryConditions + 3 + 2 * (2 + 2 * kEntryBytes) + 1 <= kCommandTextSize);
// The longest entry: the name, " ", the conditions, "?\h", the new bytes, "?\h", the old bytes,
// "?" and a newline.
constexpr int kEntryText = kNameSize + 1 + kEntryConditions + 3 + 4 * kEntryBytes + 4 + 2;
// Characters gathered for one file before they are written to it: room for many entries.
constexpr int kStreamText = 1 << 16;
static_assert(kStreamText >= kEntryText);
// The positions a command overwrote, kept by position modulo this count. A patch overwrites
// fewer bytes than a command text holds, and the patches' first positions increase, so a
// position that a later patch may overwrite again is never pushed out by another.
constexpr int kOverwrittenSlots = kCommandTextSize;
// Old bytes of the undo file's ended runs whose new bytes a later patch of the command may still
// change. These are the runs that end after the latest patch's position, which do not overlap:
// each begins at most kEntryBytes before that position, and every byte was recorded by a patch
// at or before it, so lies less than kCommandTextSize after it. And the run that was being
// gathered, which may end before that position, waits until the next record.
constexpr int kPendingBytes = 2 * kEntryBytes + kCommandTextSize;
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
  int error;                 // errno of the write that failed; 0 while every write succeeded
  off_t run_position;        // file position of the run's first byte
  int run_length;            // old bytes in the run
  uint8_t run[kEntryBytes];  // the run's old bytes
  int text_length;           // characters in text
  char text[kStreamText];    // entries not yet written
};

// A write of the undo files that failed: the file, for the message, and why.
struct UndoFailure {
  const char* name;  // one of the three names of the undo state
  int reason;        // the errno of the call that failed
};

// An ended run of old bytes for the undo file whose new bytes are not known yet.
struct PendingRun {
  off_t position;  // file position of its first byte
  int length;      // its old bytes, at least 1 and at most kEntryBytes
  int old;         // where they start in Undo::pending_old
};

// The undo file of the command that runs on the open target.
struct Undo {
  bool active;                           // the command records its undo
  bool recorded;                         // some byte was recorded
  off_t start_size;                      // the target's size when the command began
  int old_fd = -1;                       // the undo file as it was, -1 when there was none
  off_t old_size;                        // its size
  int folder_fd = -1;                    // the folder of the three files, for its flushes
  EntryStream journal;                   // one entry per record, on disk before its patch
  off_t journal_flushed;                 // bytes of the journal known to be on disk
  off_t held_at;                         // where the journal's last line, which says the undo
                                         // file holds its records, begins; -1 before it is put
  bool renamed;                          // the complete undo file took its name
  EntryStream joined;                    // the same bytes joined into runs, which checks them
  UndoFailure failed;                    // the last write that failed
  int pending_count;                     // runs in pending, in the order ended
  int pending_used;                      // bytes of pending_old that they hold
  PendingRun pending[kPendingBytes];     // ended runs of joined whose new bytes may still change
  uint8_t pending_old[kPendingBytes];    // their old bytes, in the order of the runs
  off_t overwritten[kOverwrittenSlots];  // positions overwritten, by position modulo the count
  char entry_name[kNameSize];            // the target's name in its folder, as the entries give it
  char undo_name[kUndoNameSize];         // NAME.undo
  char journal_name[kUndoNameSize];      // NAME.undo.new
  char temporary_name[kUndoNameSize];    // NAME.undo.tmp
};

// Ends the program (status 251) when the target's name in its folder, which an undo file's
// entries give, cannot stand in a command file.
void check_undo_name(const char* target_name);

// Starts the undo file of the command on the open target when the command has u and is no
// listing: checks that an existing NAME.undo, and a journal left, are the program's own undo
// files of this target, the user's, with every line one the program writes for a file that is
// the target (see target/undo_check.h), and creates the journal and the temporary file, each
// owner-only with its comment line. The entries give the name that NAME.undo gives, or the
// target's name in its folder. A journal left by a run stopped after its undo file took its name
// is spent, and is removed. Ends the program, before anything is written to the target, when the
// target's name cannot stand in a command file (status 251), when NAME.undo or the journal is no
// undo file of the target, when the undo file cannot be written or when a journal is left from
// a run that did not finish (status 250).
void undo_begin(Undo& undo, const Target& target, WaitingFlushes& flushes,
                const RunSettings& settings);

// Makes the checks of undo_begin on the named target, when it is there, through the undo state
// of no open target, and ends the program as it does; writes nothing and keeps nothing open. A
// command file's first pass makes them for each entry with u, so that a refusal comes before any
// entry writes.
void check_undo_files(Undo& undo, const char* target_name, WaitingFlushes& flushes);

// Records old, the length bytes from position on as the target holds them before a patch
// overwrites them, when the command records its undo; places whose kept mask (kept, nullptr for
// none) is kKeptByte, the file's own byte, which the patch writes back as it is, bytes this
// command overwrote
// before, and bytes past the target's end when the command began, are not recorded. The record
// waits to be written with the others until undo_flush_journal. The ranges come in the order of
// their patches, whose first positions increase, and each is at most kCommandTextSize bytes long.
// False when a write of the records failed: the patch must then not be made.
[[nodiscard]] bool undo_record(Undo& undo, const Target& target, off_t position, const uint8_t* old,
                               int length, const uint8_t* kept);

// Write-ahead: writes the records that wait to the journal and flushes it to disk (and its
// folder, the first time), so that the patches they record may be written to the target. Does
// nothing when no record waits or the command records no undo. False when that failed: the
// patches whose records waited must then not be made.
[[nodiscard]] bool undo_flush_journal(Undo& undo);

// Completes the undo file after the command's last patch and before the target is flushed: joins
// the old entries after the new ones, shares the file as the target is shared, flushes it and
// renames it over NAME.undo, flushes the folder and removes the journal. A command that recorded
// nothing leaves NAME.undo as it was. False when that failed: the journal then stays, flushed,
// with every record.
[[nodiscard]] bool undo_finish(Undo& undo, const Target& target);

// Leaves the journal as the way back of a run that a failed write ends: removes the temporary
// file, shares the journal as the target is shared and flushes it and its folder, before the
// target is flushed; nothing when the command records no undo or its undo file is complete.
void undo_keep_journal(Undo& undo, int target_fd);

// Lets go of the undo files of a command that a failure ends: removes the temporary file of an
// undo file not yet complete, leaving the journal, which holds every record, shared as the
// target is, and closes the files that are open.
void undo_release(Undo& undo, int target_fd);

// The write that failed, after undo_record, undo_flush_journal or undo_finish returned false: the
// file, the journal, the temporary file, or NAME.undo when its old entries could not be read or
// it could not be put in place; and why.
[[nodiscard]] UndoFailure undo_failure(const Undo& undo);
