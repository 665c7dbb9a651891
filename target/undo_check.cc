// The check of an undo file's lines. Each line is matched against the exact forms the program
// writes: a comment line, an entry that checks the bytes it takes back, one that writes them
// blindly, and a journal's last line. A line may end early only where a journal ends: a write of
// its records that a kill stopped leaves a first part of an entry, whose patches never reached
// the target, as records reach the disk before their patches.
#include "target/undo_check.h"

#include <cstdio>
#include <cstring>

#include "common/ascii.h"
#include "platform/platform.h"

namespace {

constexpr char kBadLine[] = "is not one the program writes";
constexpr char kOtherFile[] = "names another file";
constexpr char kOtherFolder[] = "names a file in another folder";
constexpr char kCutShort[] = "is cut short";

// A line being matched: the characters left, and whether it ended before the form did.
struct Cursor {
  const char* at;
  const char* end;
  bool cut;  // the line ran out while all of it matched: it is a first part of the form
};

// Takes the first length characters of the text when the line goes on with them, or ends
// inside them.
bool take_part(Cursor& line, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i, ++line.at) {
    if (line.at == line.end) {
      line.cut = true;
      return true;
    }
    if (*line.at != text[i]) return false;
  }
  return true;
}

bool take(Cursor& line, const char* text) {
  return take_part(line, text, strlen(text));
}

// Takes a text that ends a line, but for its newline, which the line does not hold: true only
// when the line ends there.
bool take_last(Cursor& line, const char* text) {
  return take_part(line, text, strlen(text) - 1) && !line.cut && line.at == line.end;
}

bool is_lower_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f');
}

// Takes from 1 to most characters that pass the test, as the program writes a number.
template <typename Test>
bool take_run(Cursor& line, int most, Test test) {
  int count = 0;
  while (line.at < line.end && count < most && test(*line.at)) {
    ++line.at;
    ++count;
  }
  if (line.at == line.end) line.cut = true;
  return count > 0 || line.cut;
}

// Takes the pairs of hexadecimal digits of an entry's bytes after "\h", at least one and at most
// an entry's bytes; *count gets their number.
bool take_bytes(Cursor& line, int* count) {
  if (!take(line, "\\h")) return false;
  *count = 0;
  while (!line.cut && line.at < line.end && is_lower_hex(*line.at)) {
    if (*count == kEntryBytes) return false;
    ++line.at;
    if (line.at == line.end || !is_lower_hex(*line.at)) {
      line.cut = line.at == line.end;
      return line.cut;
    }
    ++line.at;
    ++*count;
  }
  if (line.at == line.end) line.cut = true;
  return *count > 0 || line.cut;
}

// Matches the rest of an entry after its name and blank: "+0xPOSs??\hOLD?", which writes
// blindly, or, unless only that is allowed, "=1a+0xPOSs?\hNEW?\hOLD?", which checks.
bool take_entry(Cursor& line, bool blind_only) {
  int found = 0, old = 0;
  const bool checks = line.at < line.end && *line.at == '=';
  if (checks && blind_only) return false;
  if (!take(line, checks ? "=1a+0x" : "+0x") || !take_run(line, 16, is_lower_hex) ||
      !take(line, checks ? "s?" : "s??")) {
    return false;
  }
  if (checks && (!take_bytes(line, &found) || !take(line, "?"))) return false;
  if (!take_bytes(line, &old) || !take(line, "?")) return false;
  return line.cut || !checks || found == old;
}

// Whether the line is a comment line of an undo file: for the name when it is not nullptr, as the
// system compares names, else for the name it gives, which goes to the check; all of the line, or
// with part, as where a file ends, a first part of it or all of it but its newline.
bool is_header(UndoCheck& check, Cursor line, const char* name, bool part) {
  if (!take(line, kUndoCommentStart)) return false;
  const char* start = line.at;
  while (line.at < line.end && *line.at != ' ') ++line.at;
  if (line.at == line.end) return part;
  // The name ends at the comma before the first blank, as no name holds a blank.
  if (line.at - start < 2 || line.at[-1] != ',') return false;
  --line.at;
  const size_t length = static_cast<size_t>(line.at - start);
  if (length >= kNameSize) return false;
  if (name != nullptr) {
    if (!platform_same_name(start, length, name)) return false;
  } else {
    memcpy(check.name, start, length);
    check.name[length] = '\0';
  }
  if (!take(line, kUndoCommentSize) || !take_run(line, 19, is_ascii_digit)) return false;
  if (part) return take(line, kUndoCommentEnd) && line.cut;
  return !line.cut && take_last(line, kUndoCommentEnd);
}

// Marks the check bad at the line being ended.
void refuse_line(UndoCheck& check, const char* why) {
  check.shape = UndoShape::bad;
  check.bad_line = check.lines;
  check.why = why;
}

// Whether a name picks a file in the folder of the undo file and no other: no folder part, and
// neither the folder itself nor the one above it.
bool names_in_folder(const char* name) {
  return platform_folder_length(name) == 0 && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// Checks the first line, which makes a file an undo file when it is a comment line.
void check_first(UndoCheck& check, Cursor line, bool ended) {
  if (!ended && check.journal && is_header(check, line, nullptr, true)) {
    check.shape = UndoShape::unstarted;
    return;
  }
  if (!ended || !is_header(check, line, nullptr, false)) {
    check.shape = UndoShape::not_undo;
    return;
  }
  check.shape = UndoShape::whole;
  if (!entry_can_name(check.name) || !names_in_folder(check.name)) refuse_line(check, kOtherFolder);
}

// Checks a comment line after the first: another command's in an undo file, the last line of a
// journal; a first part of that line, where a journal ends, is a comment the reader passes over.
void check_comment(UndoCheck& check, Cursor line, bool ended) {
  if (check.journal) {
    Cursor held = line;
    const bool matched =
        take_part(held, kJournalHeld, sizeof kJournalHeld - 2) && held.at == held.end;
    if (matched && ended && !held.cut) {
      check.held = true;
    } else if (!matched || ended) {
      refuse_line(check, kBadLine);
    }
    return;
  }
  Cursor other = line;
  if (!ended) {
    refuse_line(check, kCutShort);
  } else if (!is_header(check, line, check.name, false)) {
    refuse_line(check, take(other, kUndoCommentStart) && !other.cut ? kOtherFile : kBadLine);
  }
}

// Checks an entry's line.
void check_entry(UndoCheck& check, Cursor line, bool ended) {
  const char* word_end = line.at;
  while (word_end < line.end && *word_end != ' ') ++word_end;
  const size_t word = static_cast<size_t>(word_end - line.at);
  const size_t name_length = strlen(check.name);
  const bool same_name = platform_same_name(line.at, word, check.name);
  // Where a journal ends, its last entry may stop inside the name.
  const bool first_part =
      word_end == line.end && word < name_length && memcmp(line.at, check.name, word) == 0;
  if (!same_name && !(first_part && check.journal && !ended)) {
    refuse_line(check, word == 0 ? kBadLine : kOtherFile);
    return;
  }
  line.at = word_end;
  const bool matched = take(line, " ") && (line.cut || take_entry(line, check.journal));
  if (!matched) {
    refuse_line(check, kBadLine);
  } else if (!line.cut && line.at == line.end) {
    // A whole entry: a journal's last one may lack its newline, which the reader does not need.
    if (ended || check.journal) ++check.entries;
    if (!ended && !check.journal) refuse_line(check, kCutShort);
  } else if (line.cut && !ended && check.journal) {
    check.shape = UndoShape::torn;
  } else {
    refuse_line(check, ended || line.at != line.end ? kBadLine : kCutShort);
  }
}

// Checks the line that text holds, ended by a newline or by the end of the file.
void end_line(UndoCheck& check, bool ended) {
  ++check.lines;
  const Cursor line = {check.text, check.text + check.length, false};
  check.length = 0;
  if (check.lines == 1) {
    check_first(check, line, ended);
  } else if (check.held) {
    refuse_line(check, kBadLine);
  } else if (line.at < line.end && *line.at == ';') {
    check_comment(check, line, ended);
  } else {
    check_entry(check, line, ended);
  }
}

}  // namespace

bool entry_can_name(const char* name) {
  if (name[0] == ';' || name[0] == '@') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (is_ascii_space(*c) || *c == 0x1A) return false;
  }
  return true;
}

bool name_beside(char* out, const char* file, const char* name) {
  const int folder = static_cast<int>(platform_folder_length(file));
  return snprintf(out, kNameSize, "%.*s%s", folder, file, name) < kNameSize;
}

bool is_journal_name(const char* name) {
  char ending[sizeof kUndoSuffix + sizeof kJournalSuffix];
  snprintf(ending, sizeof ending, "%s%s", kUndoSuffix, kJournalSuffix);
  const size_t length = strlen(name);
  const size_t suffix = strlen(ending);
  return length > suffix && strcmp(name + length - suffix, ending) == 0;
}

bool journal_spent(const char* journal_name, const UndoCheck& check) {
  if (!check.held) return false;
  char temporary[kUndoNameSize];
  const size_t length = strlen(journal_name) - (sizeof kJournalSuffix - 1);
  snprintf(temporary, sizeof temporary, "%.*s%s", static_cast<int>(length), journal_name,
           kTemporarySuffix);
  Stranger stranger = Stranger::none;
  const int fd = platform_open_own_file(temporary, &stranger);
  if (fd >= 0) platform_close(fd);
  return fd == kNoSuchFile;
}

void start_undo_check(UndoCheck& check, bool journal) {
  check.journal = journal;
  check.shape = UndoShape::whole;
  check.held = false;
  check.entries = 0;
  check.lines = 0;
  check.bad_line = 0;
  check.why = "";
  check.name[0] = '\0';
  check.length = 0;
}

void check_undo_bytes(UndoCheck& check, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (check.shape == UndoShape::not_undo || check.shape == UndoShape::bad) return;
    if (bytes[i] == '\n') {
      end_line(check, true);
    } else if (check.length == kUndoLine) {
      ++check.lines;
      refuse_line(check, kBadLine);
      // A first line this long is no comment line.
      if (check.lines == 1) check.shape = UndoShape::not_undo;
    } else {
      check.text[check.length++] = bytes[i];
    }
  }
}

void end_undo_check(UndoCheck& check) {
  if (check.shape != UndoShape::whole) return;
  if (check.length > 0) end_line(check, false);
  if (check.lines == 0) check.shape = check.journal ? UndoShape::unstarted : UndoShape::not_undo;
}
