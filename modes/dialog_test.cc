// Whole confirming runs without a terminal: the answers come on standard input and the cells'
// pictures appear in standard output in their place.
#include <sys/wait.h>

#include <string>
#include <vector>

#include "test/support.h"
#include "test/terminal.h"

namespace {

using namespace std::string_literals;

const std::string kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEF";

// 0x150 dots with MARK at 0x123.
std::string marked_dots() {
  std::string s(0x150, '.');
  s.replace(0x123, 4, "MARK");
  return s;
}

// The dialog after "Search:" for the first "a" of "a-a-a" answered Y.
const std::string kFirstOfThree =
    "Search:\t000000  61 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ a∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
    "Old:\t000000  61 2d 61 2d 61 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ a-a-a∙∙∙∙∙∙∙∙∙∙∙\n"
    "New:\t000000  62 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ b∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
    "Change [Y/N/Q]? Y - patched.\n";
// The dialog at the second "a", after the first was patched.
const std::string kSecondOfThree =
    "Search:\t000000  ∙∙ ∙∙ 61 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙a∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
    "Old:\t000000  62 2d 61 2d 61 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ b-a-a∙∙∙∙∙∙∙∙∙∙∙\n"
    "New:\t000000  ∙∙ ∙∙ 62 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙b∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
    "Change [Y/N/Q]? Q - Quitting: no further patches.\n";

struct DialogRow {
  const char* name;
  std::string before;
  std::string command;
  std::string answers;  // standard input
  std::string out;      // $F for the path
  std::string after;
  int status;
};

const DialogRow kRows[] = {
    {"window from 0 for a position in the first row; unwanted keys ignored", kAlphabet, "+5?0?XY?",
     "x\r\0\x1b[Ay"s,
     "Search:\t000000  30 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ 0∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "Old:\t000000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 0123456789abcdef\n"
     "\t000010  67 68 69 6a 6b 6c 6d 6e 6f 70 71 72 73 74 75 76 ghijklmnopqrstuv\n"
     "New:\t000000  ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ 58 59 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙∙∙∙XY∙∙∙∙∙∙∙∙∙\n"
     "Change [Y/N/Q]? Y - patched.\n" +
         report(1),
     "01234XY789abcdefghijklmnopqrstuvwxyzABCDEF", 1},
    {"window from the row before, three rows; N", marked_dots(), "?MARK?WXYZ?", "n",
     "Search:\t000120  ∙∙ ∙∙ ∙∙ 4d 41 52 4b ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙∙MARK∙∙∙∙∙∙∙∙∙\n"
     "Old:\t000110  2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 2e ................\n"
     "\t000120  2e 2e 2e 4d 41 52 4b 2e 2e 2e 2e 2e 2e 2e 2e 2e ...MARK.........\n"
     "\t000130  2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 2e ................\n"
     "New:\t000120  ∙∙ ∙∙ ∙∙ 57 58 59 5a ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙∙WXYZ∙∙∙∙∙∙∙∙∙\n"
     "Change [Y/N/Q]? N - NOT patched.\n" +
         report(0),
     marked_dots(), 0},
    {"a position at the end shows the bytes that exist", kAlphabet.substr(0, 20), "+20?0?Z?", "Y",
     "Search:\t000000  30 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ 0∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "Old:\t000000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 0123456789abcdef\n"
     "\t000010  67 68 69 6a ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ghij∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "New:\t000010  ∙∙ ∙∙ ∙∙ ∙∙ 5a ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙∙∙Z∙∙∙∙∙∙∙∙∙∙∙\n"
     "Change [Y/N/Q]? Y - patched.\n" +
         report(1),
     kAlphabet.substr(0, 20) + "Z", 1},
    {"a position past the end shows no old bytes", "abc", "+0x40?a?Z?", "y",
     "Search:\t000000  61 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ a∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "Old:\n"
     "New:\t000040  5a ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ Z∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "Change [Y/N/Q]? Y - patched.\n" +
         report(1),
     "abc" + std::string(0x3d, '\0') + "Z", 1},
    {"Q ends the run; the report counts the Y before it", "a-a-a", "?a?b?", "yq",
     kFirstOfThree + kSecondOfThree + report(1), "b-a-a", 1},
    {"the end of the answers is a Q", "a-a-a", "?a?b?", "y",
     kFirstOfThree + kSecondOfThree + report(1), "b-a-a", 1},
    {"no answers at all", "a-a-a", "?a?b?", "",
     "Search:\t000000  61 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ a∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "Old:\t000000  61 2d 61 2d 61 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ a-a-a∙∙∙∙∙∙∙∙∙∙∙\n"
     "New:\t000000  62 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ b∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "Change [Y/N/Q]? Q - Quitting: no further patches.\n" +
         report(0),
     "a-a-a", 0},
    {"not found", "abc", "?xyz?1?", "",
     "Search:\t000000  78 79 7a ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ xyz∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "Not found.\n" +
         report(0),
     "abc", 0},
    {"an empty file", "", "?a?b?", "",
     "Search:\t000000  61 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ a∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "Not found.\n" +
         report(0),
     "", 0},
    {"an empty search text shows an empty search", "abc", "??X?", "y",
     "Search:\n"
     "Old:\t000000  61 62 63 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ abc∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "New:\t000000  58 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ X∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "Change [Y/N/Q]? Y - patched.\n" +
         report(1),
     "Xbc", 1},
    {"a hit before the start is shown, not asked about", "abc", "-5?c?Z?", "y",
     "Search:\t000000  ∙∙ ∙∙ 63 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙c∙∙∙∙∙∙∙∙∙∙∙∙∙\n" +
         report(0),
     "abc", 0},
    {"an empty new text", "abc", "?b??", "y",
     "Search:\t000000  ∙∙ 62 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙b∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "Old:\t000000  61 62 63 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ abc∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "New:\n"
     "Change [Y/N/Q]? Y - patched.\n" +
         report(1),
     "abc", 1},
    {"control bytes are pictures", "ab\acd\nHello\x1b[31m world\0\xff"s, "?\\a?Z?", "y",
     "Search:\t000000  ∙∙ ∙∙ 07 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙•∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "Old:\t000000  61 62 07 63 64 0a 48 65 6c 6c 6f 1b 5b 33 31 6d ab•cd◙Hello←[31m\n"
     "\t000010  20 77 6f 72 6c 64 00 ff ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙  world \u00a0∙∙∙∙∙∙∙∙\n"
     "New:\t000000  ∙∙ ∙∙ 5a ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙Z∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "Change [Y/N/Q]? Y - patched.\n" +
         report(1),
     "abZcd\nHello\x1b[31m world\0\xff"s, 1},
    {"a hit count that holds lets the dialog ask", "xa", "=1?a?b?", "y",
     "Search:\t000000  ∙∙ 61 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙a∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "Old:\t000000  78 61 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ xa∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "New:\t000000  ∙∙ 62 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙b∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "Change [Y/N/Q]? Y - patched.\n" +
         report(1),
     "xb", 1},
};

TEST(Dialog, WholeRunsWithAnswersOnStandardInput) {
  for (const DialogRow& row : kRows) {
    expect_run({row.name,
                row.before,
                {"$F", row.command},
                row.after,
                row.out,
                "",
                row.status,
                row.answers});
  }
}

// A confirming run on a terminal, where the highlighted cells can be told apart, answered with
// one key (none for a run without a hit). The output is the terminal's, with the bright cells in
// braces and $F for the path.
struct TerminalDialogRow {
  const char* name;
  std::string before;
  std::string command;
  std::string key;
  std::string out;
  std::string after;
  int status;
};

const std::string kCall = "\x55\xe8\x10\x20\x30\x40\x85\xc0"s;

const TerminalDialogRow kTerminalRows[] = {
    {"a masked search shows the bytes the hit holds", kCall, "?\\he8........85c0?\\h9090909090?",
     "y",
     "Search:\t000000  ∙∙ {e8 10 20 30 40 85 c0 }∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙{Φ► 0@à└}∙∙∙∙∙∙∙∙\r\n"
     "Old:\t000000  55 {e8 10 20 30 40 }85 c0 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ U{Φ► 0@}à└∙∙∙∙∙∙∙∙\r\n"
     "New:\t000000  ∙∙ {90 90 90 90 90 }∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙{ÉÉÉÉÉ}∙∙∙∙∙∙∙∙∙∙\r\n"
     "Change [Y/N/Q]? Y - patched.\r\n"
     "\r\n"
     "1 Patche(s) made to $F by TAVLEK.\r\n",
     "\x55\x90\x90\x90\x90\x90\x85\xc0"s, 1},
    {"with i, the hit's letters as the file holds them", "xaQc", "i?A\\.C?Z?", "n",
     "Search:\t000000  ∙∙ {61 51 63 }∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙{aQc}∙∙∙∙∙∙∙∙∙∙∙∙\r\n"
     "Old:\t000000  78 {61 }51 63 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ x{a}Qc∙∙∙∙∙∙∙∙∙∙∙∙\r\n"
     "New:\t000000  ∙∙ {5a }∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙{Z}∙∙∙∙∙∙∙∙∙∙∙∙∙∙\r\n"
     "Change [Y/N/Q]? N - NOT patched.\r\n"
     "\r\n"
     "0 Patche(s) made to $F by TAVLEK.\r\n",
     "xaQc", 0},
    {"kept bytes: Old lights only the written ones, New shows the kept ones normal", kCall,
     "?\\he8........85c0?\\he9........?", "y",
     "Search:\t000000  ∙∙ {e8 10 20 30 40 85 c0 }∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙{Φ► 0@à└}∙∙∙∙∙∙∙∙\r\n"
     "Old:\t000000  55 {e8 }10 20 30 40 85 c0 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ U{Φ}► 0@à└∙∙∙∙∙∙∙∙\r\n"
     "New:\t000000  ∙∙ {e9 }10 20 30 40 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙{Θ}► 0@∙∙∙∙∙∙∙∙∙∙\r\n"
     "Change [Y/N/Q]? Y - patched.\r\n"
     "\r\n"
     "1 Patche(s) made to $F by TAVLEK.\r\n",
     "\x55\xe9\x10\x20\x30\x40\x85\xc0"s, 1},
    {"kept places past the end: a gap before the last written byte, nothing after it", "abc",
     "+2?a?X\\.Y\\.\\.?", "y",
     "Search:\t000000  {61 }∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ {a}∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙\r\n"
     "Old:\t000000  61 62 {63 }∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ab{c}∙∙∙∙∙∙∙∙∙∙∙∙∙\r\n"
     "New:\t000000  ∙∙ ∙∙ {58 }00 {59 }∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙{X} {Y}∙∙∙∙∙∙∙∙∙∙∙\r\n"
     "Change [Y/N/Q]? Y - patched.\r\n"
     "\r\n"
     "1 Patche(s) made to $F by TAVLEK.\r\n",
     "abX\0Y"s, 1},
    {"no hit: the wildcards are filler", "abc", "?q\\.z?X?", "",
     "Search:\t000000  {71 }∙∙ {7a }∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ {q}∙{z}∙∙∙∙∙∙∙∙∙∙∙∙∙\r\n"
     "Not found.\r\n"
     "\r\n"
     "0 Patche(s) made to $F by TAVLEK.\r\n",
     "abc", 0},
};

TEST(Dialog, MasksOnATerminal) {
  for (const TerminalDialogRow& row : kTerminalRows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string path = dir.write("t", row.before);
    TerminalRun run({path, row.command});
    if (!row.key.empty()) {
      ASSERT_TRUE(run.wait_for_no_echo());
      run.type(row.key);
    }
    const int status = run.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.status);
    EXPECT_EQ(mark_bright(run.output()), with_path(row.out, path));
    EXPECT_EQ(read_file(path), row.after);
  }
}

}  // namespace
