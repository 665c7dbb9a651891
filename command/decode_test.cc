// Decoding of texts in escape notation, as tables of text and bytes or message.
#include <cstring>
#include <string>

#include "command/command.h"
#include "common/common.h"
#include "test/support.h"

namespace {

using namespace std::string_literals;

struct DecodeCase {
  const char* text;            // as typed
  std::string bytes;           // what it decodes to
  std::string wildcards = "";  // as shown_masks shows them; "" for none
};

// The masks of a decoded text, one sign per byte: - for a byte given whole, w for a wildcard, h
// where the high half is open and l where the low one is, else the open bits in brackets.
std::string shown_masks(const uint8_t* mask, int length) {
  std::string shown;
  for (int i = 0; i < length; ++i) {
    char bits[8];
    snprintf(bits, sizeof bits, "[%02x]", mask[i]);
    shown += mask[i] == 0      ? "-"
             : mask[i] == 0xFF ? "w"
             : mask[i] == 0xF0 ? "h"
             : mask[i] == 0x0F ? "l"
                               : bits;
  }
  return shown;
}

const DecodeCase kDecodes[] = {
    {"", ""},
    {"abc", "abc"},
    {"\\a\\b\\f\\n\\r\\t\\v", "\x07\x08\x0c\x0a\x0d\x09\x0b"},
    {"\\\\\\?\\'\\\"", "\\?'\""},
    {"\\N\\T", "\n\t"},
    {"\\x41", "A"},
    {"\\X41", "A"},
    {"\\x4", "\x04"},
    {"\\x412", "A2"},
    {"\\x0x41", "A"},
    {"\\x-1", "\xff"},
    {"\\x+41",
     "\x04"
     "1"},
    {"\\x 41", "A"},
    {"\\w1234", "\x34\x12"},
    {"\\W1", "\x01\x00"s},
    {"\\w-1", "\xff\xff"},
    {"\\w123456",
     "\x34\x12"
     "56"},
    {"\\h0d0a00", "\x0d\x0a\x00"s},
    {"\\h", ""},
    {"ab\\h4142", "abAB"},
    {"\\h 4", "\x04"},
    {"\\h-1", "\xff"},
    {"\\0", "\x00"s},
    {"\\101", "A"},
    {"\\777", "\xff"},
    {"\\1012", "A2"},
    {"\\-1", "\xff"},
    {"\\08",
     "\x00"
     "8"s},
    {"a\ab", "a"},
    // Wildcards: \. anywhere, .. as a pair after \h; their byte is 0.
    {"\\.", "\0"s, "w"},
    {"a\\.b", "a\0b"s, "-w-"},
    {"\\.\\.\\.", "\0\0\0"s, "www"},
    {"\\.5",
     "\0"
     "5"s,
     "w-"},
    {"\\.\\x41",
     "\0"
     "A"s,
     "w-"},
    {"\\101\\.", "A\0"s, "-w"},
    {"\\h..", "\0"s, "w"},
    {"\\he8........85c0", "\xe8\0\0\0\0\x85\xc0"s, "-wwww--"},
    {"ab\\h..41..", "ab\0A\0"s, "--w-w"},
    {"\\h....", "\0\0"s, "ww"},
    // A dot that is not an escape or a pair is itself.
    {".", ".", "-"},
    {"\\\\.", "\\.", "--"},
    {"\\x41.", "A.", "--"},
    // Signatures as signature makers write them, in braces after \p, where "?" is a wildcard.
    {"\\p{48 8B ?? EC}", "\x48\x8b\0\xec"s, "--w-"},
    {"\\p{488B??EC}", "\x48\x8b\0\xec"s, "--w-"},
    {"\\p{48 8b .. ec}", "\x48\x8b\0\xec"s, "--w-"},
    {"\\p{E8 ? ? ? ? 85 C0}", "\xe8\0\0\0\0\x85\xc0"s, "-wwww--"},
    {"\\P{ 41\t42 }", "AB"},
    {"\\p{0x48, 0x8B, 0x00, 0xEC}", "\x48\x8b\0\xec"s},
    {"\\p{\\x48\\x8B\\x00\\xEC/xx?x}", "\x48\x8b\0\xec"s, "--w-"},
    {"\\p{48 8B 00 EC/xx?x}", "\x48\x8b\0\xec"s, "--w-"},
    {"\\p{48 8B 00 EC / XX?X }", "\x48\x8b\0\xec"s, "--w-"},
    {"\\p{41 ?\?/x?}", "A\0"s, "-w"},
    {"\\p{41 ?\?/xx}", "A\0"s, "-w"},
    // Half bytes, and a byte under a bit mask, whose open bits decode as 0.
    {"\\p{31 32 ?3 34}",
     "12\x03"
     "4",
     "--h-"},
    {"\\p{A?}", "\xa0", "l"},
    {"\\p{?a}", "\x0a", "h"},
    {"\\p{4??4}", "\x40\x04", "lh"},
    {"\\p{48&f0}", "\x40", "l"},
    {"\\p{81&80 4a&DF}", "\x80\x4a", "[7f][20]"},
    {"\\p{ff&00}", "\0"s, "w"},
    // A signature ends at its brace; the text goes on after it.
    {"a\\p{41}b\\x42", "aAbB"},
    {"\\p{}", ""},
    {"\\p{41}\\h42..", "AB\0"s, "--w"},
};

TEST(DecodeText, GivesTheBytesOfEachNotation) {
  for (const DecodeCase& c : kDecodes) {
    SCOPED_TRACE(testing::Message() << "text " << c.text);
    char text[1024];
    strcpy(text, c.text);
    // Flags left over from an earlier text must not show through.
    uint8_t mask[kCommandTextSize];
    memset(mask, 0xaa, sizeof mask);
    int16_t length = 0;
    expect_no_end([&] { length = decode_text(text, mask, 1); });
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), c.bytes);
    EXPECT_EQ(shown_masks(mask, length),
              c.wildcards.empty() ? std::string(c.bytes.size(), '-') : c.wildcards);
  }
}

struct BadCase {
  std::string text;
  std::string message;  // the line on standard error; for a signature, what follows its message
};

// Decoding the text, which starts at column 1 of its command, ends the program with the syntax
// error's status and the line on standard error.
void expect_refused(const std::string& text, const std::string& line) {
  SCOPED_TRACE(testing::Message() << "text " << text);
  char copy[2 * kCommandTextSize];
  strcpy(copy, text.c_str());
  uint8_t mask[kCommandTextSize];
  const Ending ending = observe_end([&] { (void)decode_text(copy, mask, 1); });
  EXPECT_TRUE(ending.ended);
  EXPECT_EQ(ending.code, static_cast<int>(ExitCode::syntax_error));
  EXPECT_EQ(ending.err, line);
}

// Standard error is no terminal here, so the messages end without the four BEL bytes that ring a
// terminal's bell (platform/terminal_test.cc sees them there).
const BadCase kBadTexts[] = {
    {"\\x", "TAVLEK error: Error in \\x escape sequence: \\x.\n"},
    {"ab\\xg1", "TAVLEK error: Error in \\x escape sequence: \\xg1.\n"},
    {"\\x0x", "TAVLEK error: Error in \\x escape sequence: \\x0x.\n"},
    {"\\w", "TAVLEK error: Error in \\w escape sequence: \\w.\n"},
    {"\\W-", "TAVLEK error: Error in \\w escape sequence: \\W-.\n"},
    {"\\h0d0", "TAVLEK error: Error in \\h escape sequence: 0.\n"},
    {"\\h 45", "TAVLEK error: Error in \\h escape sequence:  45.\n"},
    {"\\h0x41", "TAVLEK error: Error in \\h escape sequence: 0x41.\n"},
    {"\\hzz", "TAVLEK error: Error in \\h escape sequence: zz.\n"},
    {"\\9", "TAVLEK error: Unknown escape sequence: \\9.\n"},
    {"x\\q", "TAVLEK error: Unknown escape sequence: \\q.\n"},
    {"\\", "TAVLEK error: Unknown escape sequence: \\.\n"},
    // A pair after \h is two digits or two dots; a dot beside anything else is refused.
    {"\\h.5", "TAVLEK error: Error in \\h escape sequence: .5.\n"},
    {"\\h5.", "TAVLEK error: Error in \\h escape sequence: 5..\n"},
    {"\\h4..5", "TAVLEK error: Error in \\h escape sequence: 4..5.\n"},
    {"\\h...", "TAVLEK error: Error in \\h escape sequence: ..\n"},
    {"\\h. .", "TAVLEK error: Error in \\h escape sequence: . ..\n"},
    {"\\h\\.", "TAVLEK error: Error in \\h escape sequence: \\..\n"},
    // The other number escapes take no dot.
    {"\\x..", "TAVLEK error: Error in \\x escape sequence: \\x...\n"},
    {"\\w.", "TAVLEK error: Error in \\w escape sequence: \\w..\n"},
    {std::string(1024, '.'), "TAVLEK error: text longer than 1023 characters.\n"},
};

// A signature's messages name the piece that is wrong and its column in the text, which starts at
// column 1 here; they end in no bell.
const BadCase kBadSignatures[] = {
    {"\\p41", "\\p at column 1 is not followed by {"},
    {"ab\\P", "\\P at column 3 is not followed by {"},
    {"\\p{41", "\\p{ at column 1 has no closing }"},
    {"\\p{4}", "4 at column 4 ends in half a byte: a byte is two digits"},
    {"\\p{41 488}", "488 at column 7 ends in half a byte: a byte is two digits"},
    {"\\p{?4?}", "?4? at column 4 ends in half a byte: a byte is two digits"},
    {"\\p{41 zz}", "zz at column 7 is no byte: write hh, ??, h? or ?h"},
    {"\\p{41zz}", "zz at column 6 is no byte: write hh, ??, h? or ?h"},
    {"\\p{4.}", "4. at column 4 is no byte: write hh, ??, h? or ?h"},
    {"\\p{0x}", "0x at column 4 is no byte: write hh, ??, h? or ?h"},
    {"\\p{4?&f0}", "4?&f0 at column 4 is no byte under a bit mask: write hh&mm"},
    {"\\p{48&f}", "48&f at column 4 is no byte under a bit mask: write hh&mm"},
    {"\\p{48&zz}", "48&zz at column 4 is no byte under a bit mask: write hh&mm"},
    {"\\p{41 42/x}", "x at column 10 is 1 long where the code is 2"},
    {"\\p{41/xx}", "xx at column 7 is 2 long where the code is 1"},
    {"\\p{/x}", "x at column 5 is 1 long where the code is 0"},
    {"\\p{41/q}", "q at column 7 is no place of a mask: write x or ?"},
    {"\\p{41/x/x}", "/x at column 8 follows the mask, which ends the signature"},
    {"\\p{41/x 42}", "42 at column 9 follows the mask, which ends the signature"},
};

TEST(DecodeText, RefusesBadSignaturesNamingThePieceAndItsColumn) {
  for (const BadCase& c : kBadSignatures) {
    expect_refused(c.text, "TAVLEK error: Error in \\p escape sequence: " + c.message + ".\n");
  }
}

// The column counts from where the text stands in its command.
TEST(DecodeText, ASignaturesColumnCountsFromTheTextsPlaceInTheCommand) {
  char text[] = "\\p{41 zz}";
  uint8_t mask[kCommandTextSize];
  Ending ending = observe_end([&] { (void)decode_text(text, mask, 12); });
  EXPECT_EQ(ending.err,
            "TAVLEK error: Error in \\p escape sequence: zz at column 18 is no byte: write hh, ??, "
            "h? or ?h.\n");
}

TEST(DecodeText, RefusesBadEscapesWithTheirMessages) {
  for (const BadCase& c : kBadTexts) expect_refused(c.text, c.message);
}

}  // namespace
