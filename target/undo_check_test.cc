// The check of undo files and journals: files as the program writes them pass, a line it would
// not write is found and named, and a journal cut short inside its last entry is torn, not bad.
#include "target/undo_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The rows depend on this exact length: for the name t and the length 3 the line has 23 + 1 + 12 +
// 1 + 21 = 58 characters and then its newline, so substr(0, 58) in a row drops only the newline.
std::string comment(const std::string& name, int length) {
  return "; undo of a command on " + name + ", which was " + std::to_string(length) +
         " bytes long before it\n";
}

// An entry that checks: it expects the bytes 62 63 at 0x2 and puts 78 79 back. Both texts must
// hold the same number of bytes, and a journal may not hold such an entry at all.
const std::string kChecked = "t =1a+0x2s?\\h6263?\\h7879?\n";
// An entry that writes blindly, the one kind a journal may hold; an undo file may hold it too.
const std::string kBlind = "t +0x1fs??\\h41?\n";
// Spelled out here rather than taken from the header's constant, so that a change of the text
// there makes the rows that use it fail.
const std::string kHeld = "; the undo file holds every record above\n";

// Rows are filled by position, so a bad row gives 0 for entries to reach bad_line and why, and a
// held journal fills both of those to reach held.
struct CheckRow {
  const char* name;
  std::string text;
  bool journal;
  UndoShape shape;
  long entries = 0;   // whole entries, when not bad
  long bad_line = 0;  // the line found, when bad
  // Compared only when the shape is bad.
  std::string why = "";
  // Compared only when the shape is unstarted, whole or torn.
  bool held = false;
};

const CheckRow kCheckRows[] = {
    {"an empty file", "", false, UndoShape::not_undo},
    {"an ordinary command file", "t s?a?b?\n", false, UndoShape::not_undo},
    {"a first comment line of another kind", "; undo of t\n" + kChecked, false,
     UndoShape::not_undo},
    {"a comment line cut short is no comment line", "; undo of a command on t, which", false,
     UndoShape::not_undo},
    {"a journal cut inside its comment line", "; undo of a command on t, which", true,
     UndoShape::unstarted},
    {"a journal cut before its comment line's newline", comment("t", 3).substr(0, 58), true,
     UndoShape::unstarted},
    {"an empty journal", "", true, UndoShape::unstarted},
    {"a journal of something else", "; undo of t", true, UndoShape::not_undo},
    {"a comment line alone", comment("t", 3), false, UndoShape::whole},
    {"an undo file of two commands",
     comment("t", 3) + kChecked + kBlind + comment("t", 2) + kChecked, false, UndoShape::whole, 3},
    {"a journal", comment("t", 3) + kBlind + kBlind, true, UndoShape::whole, 2},
    {"a journal its undo file holds", comment("t", 3) + kBlind + kHeld, true, UndoShape::whole, 1,
     0, "", true},
    {"an entry naming another file", comment("t", 3) + kChecked + "/etc/passwd +0x0s??\\h41?\n",
     false, UndoShape::bad, 0, 3, "names another file"},
    {"an entry naming a longer name", comment("t", 3) + "tt +0x0s??\\h41?\n", false, UndoShape::bad,
     0, 2, "names another file"},
    {"two entries on one line", comment("t", 3) + "t +0x0s??\\h41? x +0x0s??\\h41?\n", false,
     UndoShape::bad, 0, 2, "is not one the program writes"},
    {"a second comment line naming another file", comment("t", 3) + comment("u", 3), false,
     UndoShape::bad, 0, 2, "names another file"},
    {"a comment of the user's", comment("t", 3) + "; mine\n", false, UndoShape::bad, 0, 2,
     "is not one the program writes"},
    {"a comment line naming a path", comment("sub/t", 3) + "sub/t +0x0s??\\h41?\n", false,
     UndoShape::bad, 0, 1, "names a file in another folder"},
    {"a comment line naming the folder above", comment("..", 3), false, UndoShape::bad, 0, 1,
     "names a file in another folder"},
    {"a comment line naming what an entry cannot", comment("@t", 3), false, UndoShape::bad, 0, 1,
     "names a file in another folder"},
    {"an entry whose two texts differ in length", comment("t", 3) + "t =1a+0x2s?\\h62?\\h7879?\n",
     false, UndoShape::bad, 0, 2, "is not one the program writes"},
    {"an entry with more bytes than one holds",
     comment("t", 3) + "t +0x0s??\\h" + std::string(2 * kEntryBytes + 2, '4') + "?\n", false,
     UndoShape::bad, 0, 2, "is not one the program writes"},
    {"an entry with other conditions", comment("t", 3) + "t =1a+0x2is?\\h62?\\h78?\n", false,
     UndoShape::bad, 0, 2, "is not one the program writes"},
    {"capital hexadecimal digits", comment("t", 3) + "t +0x1Fs??\\h41?\n", false, UndoShape::bad, 0,
     2, "is not one the program writes"},
    {"an odd count of digits", comment("t", 3) + "t +0x1fs??\\h411?\n", false, UndoShape::bad, 0, 2,
     "is not one the program writes"},
    {"a blank line", comment("t", 3) + "\n" + kBlind, false, UndoShape::bad, 0, 2,
     "is not one the program writes"},
    {"a carriage return", comment("t", 3) + "t +0x1fs??\\h41?\r\n", false, UndoShape::bad, 0, 2,
     "is not one the program writes"},
    {"an undo file cut short", comment("t", 3) + kChecked + "t =1a+0x", false, UndoShape::bad, 0, 3,
     "is cut short"},
    {"an undo file without its last newline", comment("t", 3) + "t +0x1fs??\\h41?", false,
     UndoShape::bad, 0, 2, "is cut short"},
    {"a journal with a checking entry", comment("t", 3) + kChecked, true, UndoShape::bad, 0, 2,
     "is not one the program writes"},
    {"a journal with a second comment line", comment("t", 3) + kBlind + comment("t", 3), true,
     UndoShape::bad, 0, 3, "is not one the program writes"},
    {"a line after the journal's last", comment("t", 3) + kHeld + kBlind, true, UndoShape::bad, 0,
     3, "is not one the program writes"},
    {"a journal cut inside an entry's name", comment("tt", 3) + "tt +0x1s??\\h41?\nt", true,
     UndoShape::torn, 1},
    {"a journal cut inside an entry's bytes", comment("t", 3) + kBlind + "t +0x20s??\\h4", true,
     UndoShape::torn, 1},
    {"a journal cut before an entry's newline", comment("t", 3) + kBlind + "t +0x20s??\\h41?", true,
     UndoShape::whole, 2},
    {"a journal cut inside its last line", comment("t", 3) + kBlind + "; the undo file h", true,
     UndoShape::whole, 1},
    {"a journal whose last line lacks its newline",
     comment("t", 3) + kHeld.substr(0, kHeld.size() - 1), true, UndoShape::whole},
    {"a journal cut short with a wrong byte", comment("t", 3) + "t +0x20s??\\hx", true,
     UndoShape::bad, 0, 2, "is not one the program writes"},
    {"a journal cut short naming another file", comment("t", 3) + "u +0x", true, UndoShape::bad, 0,
     2, "names another file"},
    {"a journal's torn entry must be its last line", comment("t", 3) + "t +0x2\n" + kBlind, true,
     UndoShape::bad, 0, 2, "is not one the program writes"},
};

// Checks a text fed at once, or a byte at a time, so that lines across reads are checked alike.
UndoCheck check_text(const std::string& text, bool journal, bool bytewise) {
  // Left unset here: start_undo_check sets each field but the text, of which only the first length
  // characters are ever read.
  UndoCheck check;
  start_undo_check(check, journal);
  if (bytewise) {
    // The check copies each byte into its own text, so a pointer to the loop's variable is enough.
    for (char c : text) check_undo_bytes(check, &c, 1);
  } else {
    check_undo_bytes(check, text.data(), text.size());
  }
  // A last line without a newline is checked only here, and an empty text gets its shape only
  // here; without this call a torn journal would still read as whole.
  end_undo_check(check);
  // The copy stays valid, as why points at constant texts and not into the check.
  return check;
}

TEST(UndoCheck, FindsTheLinesTheProgramDoesNotWrite) {
  for (const CheckRow& row : kCheckRows) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (bytewise ? ", a byte at a time" : ""));
      const UndoCheck check = check_text(row.text, row.journal, bytewise);
      // Compared as int so that a failure prints plain numbers.
      EXPECT_EQ(static_cast<int>(check.shape), static_cast<int>(row.shape));
      // A bad file's entries are not compared: the count stops wherever the bad line was met.
      if (row.shape == UndoShape::bad) {
        EXPECT_EQ(check.bad_line, row.bad_line);
        EXPECT_EQ(std::string(check.why), row.why);
      } else if (row.shape != UndoShape::not_undo) {
        EXPECT_EQ(check.entries, row.entries);
        EXPECT_EQ(check.held, row.held);
      }
    }
  }
}

// The name holds a comma: is_header looks for the first blank and steps back over the one comma
// before it, so "fw,1.bin," gives "fw,1.bin" and not "fw".
TEST(UndoCheck, GivesTheNameOfTheFirstCommentLine) {
  const UndoCheck check =
      check_text(comment("fw,1.bin", 3) + "fw,1.bin +0x0s??\\h41?\n", false, false);
  EXPECT_EQ(static_cast<int>(check.shape), static_cast<int>(UndoShape::whole));
  EXPECT_EQ(std::string(check.name), "fw,1.bin");
}

// A journal cut at any byte of its last entry is whole before that entry, which is torn unless
// only its newline is missing; a cut line is never bad.
TEST(UndoCheck, AJournalCutAnywhereInItsLastEntryIsTornNotBad) {
  // Three lines: the comment line, a short entry that stays whole at every cut, and the entry that
  // is cut, whose 40 digits are 20 bytes.
  const std::string whole =
      comment("t", 300) + kBlind + "t +0x123s??\\h" + std::string(40, 'a') + "?\n";
  // The search starts before the final newline, so it finds the one that ends the second line; one
  // past it is the first character of the last entry.
  const size_t last = whole.rfind('\n', whole.size() - 2) + 1;
  // Runs up to the full size, so the uncut journal is checked too.
  for (size_t cut = last; cut <= whole.size(); ++cut) {
    SCOPED_TRACE(whole.substr(last, cut - last));
    const UndoCheck check = check_text(whole.substr(0, cut), true, false);
    // With cut == last the text ends at a newline and nothing is left for end_undo_check to match,
    // so the journal is whole.
    const bool torn = cut != last && cut < whole.size() - 1;
    EXPECT_EQ(static_cast<int>(check.shape),
              static_cast<int>(torn ? UndoShape::torn : UndoShape::whole));
    // The first entry counts at every cut; the last one counts once its closing "?" is there, with
    // or without the newline.
    EXPECT_EQ(check.entries, torn || cut == last ? 1 : 2);
  }
}

// Both suffixes must stand together at the end with at least one character before them:
// ".undo.new" alone is as long as the ending and fails the strict length test, while a folder part
// in front does no harm.
TEST(UndoCheck, NamesAJournalByItsSuffix) {
  EXPECT_TRUE(is_journal_name("sub/fw.bin.undo.new"));
  EXPECT_TRUE(is_journal_name("x.undo.new"));
  EXPECT_FALSE(is_journal_name(".undo.new"));
  EXPECT_FALSE(is_journal_name("fw.bin.undo"));
  EXPECT_FALSE(is_journal_name("fw.bin.new"));
}

}  // namespace
