// Undo files and journals as the program writes them, line by line: the check that keeps an undo
// file from being taken or run when a line of it is not one the program writes for the one file
// its comment lines name, and that finds the last entry of a journal cut short by a killed run.
#pragma once

#include <cstddef>

#include "common/common.h"
#include "target/undo.h"

// The comment line that begins each command's entries, and with them the undo file and the
// journal: these texts around the target's name in its folder and its size before the command.
constexpr char kUndoCommentStart[] = "; undo of a command on ";
constexpr char kUndoCommentSize[] = ", which was ";
constexpr char kUndoCommentEnd[] = " bytes long before it\n";
// The line that ends a journal once the undo file that holds all its records is on disk, before
// that file takes its name.
constexpr char kJournalHeld[] = "; the undo file holds every record above\n";
// The longest line the program writes, without its newline: an entry.
constexpr int kUndoLine = kEntryText - 1;
static_assert(sizeof kUndoCommentStart + kNameSize + sizeof kUndoCommentSize + 19 +
                  sizeof kUndoCommentEnd <
              kUndoLine);

// What a file is, as far as its lines were checked.
enum class UndoShape {
  not_undo,   // its first line is no undo file's comment line: an ordinary command file
  unstarted,  // a journal that ends inside its first line, or is empty: it holds no record, as a
              // kill stopped the run that made it before its comment line was written
  whole,      // every line is one the program writes for the file its first comment line names
  torn,       // a journal, whole but for its last entry, which a write stopped by a kill cut short
  bad,        // a line is not one the program writes for that file: bad_line, why
};

// The check of one file, fed its bytes from the start.
struct UndoCheck {
  bool journal;          // checked as a journal: one comment line, then entries that write
                         // blindly, and perhaps the line that says its undo file holds them
  UndoShape shape;       // what it is so far
  bool held;             // a journal ends with kJournalHeld
  long entries;          // whole entries, which the reader runs
  long lines;            // lines ended so far
  long bad_line;         // the first line that is not one the program writes
  const char* why;       // what is wrong with it, after "line N"
  char name[kNameSize];  // the name its first comment line gives
  int length;            // characters in text
  char text[kUndoLine];  // the line being read
};

// Whether a name can be read back as the target word of a command-file entry: the reader ends
// the word at white space and the file at a Ctrl-Z, takes ";" at its start for a comment, and an
// "@" at its start would read as a command file's name on a command line.
[[nodiscard]] bool entry_can_name(const char* name);

// Puts into out, kNameSize bytes, the name as it stands in the folder of the file: the file's
// folder part, then the name; false when that does not fit.
[[nodiscard]] bool name_beside(char* out, const char* file, const char* name);

// Whether a command file's name is a journal's, NAME.undo.new, which is checked as one.
[[nodiscard]] bool is_journal_name(const char* name);

// Whether the journal of that name, whose check found its last line to say that its undo file
// holds its records, is spent: that file took its name, which the temporary file beside the
// journal is gone for. Taking the records back again would keep the undo file from running.
[[nodiscard]] bool journal_spent(const char* journal_name, const UndoCheck& check);

// Starts the check of a file, as an undo file or, with journal, as a journal.
void start_undo_check(UndoCheck& check, bool journal);

// Checks the next bytes of the file. Stops looking once the shape is not_undo or bad.
void check_undo_bytes(UndoCheck& check, const char* bytes, size_t length);

// Checks the last line, when the file does not end with a newline, and settles the shape.
void end_undo_check(UndoCheck& check);
