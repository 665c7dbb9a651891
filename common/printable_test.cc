// Shown names and texts: every byte that could act on the terminal is escaped, in either locale.
#include "common/printable.h"

#include <string>

#include "test/support.h"

namespace {

using namespace std::string_literals;

// Each case is one text and its two expected forms, which one test compares in turn. The forms
// differ only where the text holds well-formed UTF-8 of a visible character, which stays in a
// UTF-8 locale and becomes \xNN escapes in any other.
struct ShownCase {
  const char* name;
  // A std::string, as it carries its own length: the case with a NUL byte uses the s suffix,
  // without which the text would end before that byte.
  std::string text;
  std::string in_utf8;   // shown in a UTF-8 locale
  std::string in_ascii;  // shown in any other locale
};

// Some literals are split after a hexadecimal escape because \x takes every hexadecimal digit that
// follows: unsplit, "\x9b" and "2Jb" would read as the one escape \x9b2.
const ShownCase kCases[] = {
    {"plain text stays", "fw-1.2/a b.bin", "fw-1.2/a b.bin", "fw-1.2/a b.bin"},
    {"the letter escapes", "\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r", "\\a\\b\\t\\n\\v\\f\\r"},
    {"other controls, DEL and NUL as \\xNN", "\x1b[2J\x01\x1f\x7f\0x"s,
     "\\x1b[2J\\x01\\x1f\\x7f\\x00x", "\\x1b[2J\\x01\\x1f\\x7f\\x00x"},
    {"a title sequence", "\x1b]0;owned\a", "\\x1b]0;owned\\a", "\\x1b]0;owned\\a"},
    {"backslashes and question marks stay", "\\q?\\x41", "\\q?\\x41", "\\q?\\x41"},
    {"UTF-8 letters", "grüße €", "grüße €", "gr\\xc3\\xbc\\xc3\\x9fe \\xe2\\x82\\xac"},
    {"a four-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\\xf0\\x9f\\x98\\x80"},
    {"the 8-bit CSI",
     "a\x9b"
     "2Jb",
     "a\\x9b2Jb", "a\\x9b2Jb"},
    {"C1 controls written as UTF-8", "\xc2\x9b\xc2\x80\xc2\x9f", "\\xc2\\x9b\\xc2\\x80\\xc2\\x9f",
     "\\xc2\\x9b\\xc2\\x80\\xc2\\x9f"},
    {"the first character after the C1 controls", "\xc2\xa0", "\xc2\xa0", "\\xc2\\xa0"},
    {"overlong forms", "\xc0\xaf\xc1\xbf\xe0\x80\xaf\xf0\x80\x80\xaf",
     "\\xc0\\xaf\\xc1\\xbf\\xe0\\x80\\xaf\\xf0\\x80\\x80\\xaf",
     "\\xc0\\xaf\\xc1\\xbf\\xe0\\x80\\xaf\\xf0\\x80\\x80\\xaf"},
    {"a surrogate and a code point beyond U+10FFFF", "\xed\xa0\x80\xf4\x90\x80\x80",
     "\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80", "\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"},
    {"a sequence cut short, then a good one",
     "\xe2\x82"
     "a\xe2\x82\xac",
     "\\xe2\\x82a\xe2\x82\xac", "\\xe2\\x82a\\xe2\\x82\\xac"},
    {"a lone continuation byte and a lead without one", "\x80\xc3", "\\x80\\xc3", "\\x80\\xc3"},
    {"0xff", "\xff", "\\xff", "\\xff"},
    // Format and bidirectional controls, each range at its ends: a right-to-left override would
    // show "fw.bin" for a name that ends in "nib.wf".
    {"U+202E, the right-to-left override", "a\xe2\x80\xaenib.wf", "a\\xe2\\x80\\xaenib.wf",
     "a\\xe2\\x80\\xaenib.wf"},
    {"U+061C, the Arabic letter mark", "\xd8\x9c", "\\xd8\\x9c", "\\xd8\\x9c"},
    {"U+200B to U+200F", "\xe2\x80\x8b\xe2\x80\x8f", "\\xe2\\x80\\x8b\\xe2\\x80\\x8f",
     "\\xe2\\x80\\x8b\\xe2\\x80\\x8f"},
    {"U+202A", "\xe2\x80\xaa", "\\xe2\\x80\\xaa", "\\xe2\\x80\\xaa"},
    {"U+2060 to U+2064", "\xe2\x81\xa0\xe2\x81\xa4", "\\xe2\\x81\\xa0\\xe2\\x81\\xa4",
     "\\xe2\\x81\\xa0\\xe2\\x81\\xa4"},
    {"U+2066 to U+2069", "\xe2\x81\xa6\xe2\x81\xa9", "\\xe2\\x81\\xa6\\xe2\\x81\\xa9",
     "\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
    {"U+FEFF, the byte-order mark", "\xef\xbb\xbf", "\\xef\\xbb\\xbf", "\\xef\\xbb\\xbf"},
    // Their neighbours are visible characters and stay.
    {"U+061B, U+200A, U+2010, U+202F, U+FEFE",
     "\xd8\x9b\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xaf\xef\xbb\xbe",
     "\xd8\x9b\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xaf\xef\xbb\xbe",
     "\\xd8\\x9b\\xe2\\x80\\x8a\\xe2\\x80\\x90\\xe2\\x80\\xaf"
     "\\xef\\xbb\\xbe"},
};

TEST(Printable, EachByteThatCouldActOnTheTerminalIsEscaped) {
  for (const ShownCase& c : kCases) {
    SCOPED_TRACE(c.name);
    set_printable_utf8(true);
    EXPECT_EQ(printable_bytes(c.text.data(), c.text.size()).text, c.in_utf8);
    set_printable_utf8(false);
    EXPECT_EQ(printable_bytes(c.text.data(), c.text.size()).text, c.in_ascii);
  }
  set_printable_utf8(true);
  EXPECT_STREQ(printable("a\nb").text, "a\\nb");
  // A NUL byte ends a NUL-terminated text.
  EXPECT_STREQ(printable("a\0b").text, "a");
}

TEST(Printable, TwoShownTextsHeldAtOnceStayDistinct) {
  const Shown first = printable("\n");
  const Shown second = printable("\n\n");
  EXPECT_STREQ(first.text, "\\n");
  EXPECT_STREQ(second.text, "\\n\\n");
}

TEST(Printable, TheLongestNameIsShownWholeAndALongerTextIsCut) {
  set_printable_utf8(false);
  const std::string name(kNameSize - 1, '\xff');
  std::string whole;
  for (size_t i = 0; i < name.size(); ++i) whole += "\\xff";
  EXPECT_EQ(printable(name.c_str()).text, whole);

  const std::string longer(kPrintableSize, '\x1b');
  const std::string cut = printable(longer.c_str()).text;
  EXPECT_LT(cut.size(), kPrintableSize);
  EXPECT_EQ(cut.substr(cut.size() - 7), "\\x1b...");
  // Cut only between whole escapes.
  EXPECT_EQ((cut.size() - 3) % 4, 0u);
  set_printable_utf8(true);
}

}  // namespace
