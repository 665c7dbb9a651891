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
  std::string wildcards = "";  // w at each wildcard byte, - at every other; "" for none
};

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
    expect_no_end([&] { length = decode_text(text, mask); });
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), c.bytes);
    std::string wildcards;
    for (int i = 0; i < length; ++i) wildcards += mask[i] == 1 ? 'w' : mask[i] == 0 ? '-' : '?';
    EXPECT_EQ(wildcards, c.wildcards.empty() ? std::string(c.bytes.size(), '-') : c.wildcards);
  }
}

struct BadCase {
  std::string text;
  std::string message;  // the whole line on standard error
};

const std::string kMark = "\a\a\a\a";
const BadCase kBadTexts[] = {
    {"\\x", "TAVLEK error: Error in \\x escape sequence: \\x" + kMark + ".\n"},
    {"ab\\xg1", "TAVLEK error: Error in \\x escape sequence: \\xg1" + kMark + ".\n"},
    {"\\x0x", "TAVLEK error: Error in \\x escape sequence: \\x0x" + kMark + ".\n"},
    {"\\w", "TAVLEK error: Error in \\w escape sequence: \\w" + kMark + ".\n"},
    {"\\W-", "TAVLEK error: Error in \\w escape sequence: \\W-" + kMark + ".\n"},
    {"\\h0d0", "TAVLEK error: Error in \\h escape sequence: 0" + kMark + ".\n"},
    {"\\h 45", "TAVLEK error: Error in \\h escape sequence:  45" + kMark + ".\n"},
    {"\\h0x41", "TAVLEK error: Error in \\h escape sequence: 0x41" + kMark + ".\n"},
    {"\\hzz", "TAVLEK error: Error in \\h escape sequence: zz" + kMark + ".\n"},
    {"\\9", "TAVLEK error: Unknown escape sequence: \\9" + kMark + ".\n"},
    {"x\\q", "TAVLEK error: Unknown escape sequence: \\q" + kMark + ".\n"},
    {"\\", "TAVLEK error: Unknown escape sequence: \\" + kMark + ".\n"},
    // A pair after \h is two digits or two dots; a dot beside anything else is refused.
    {"\\h.5", "TAVLEK error: Error in \\h escape sequence: .5" + kMark + ".\n"},
    {"\\h5.", "TAVLEK error: Error in \\h escape sequence: 5." + kMark + ".\n"},
    {"\\h4..5", "TAVLEK error: Error in \\h escape sequence: 4..5" + kMark + ".\n"},
    {"\\h...", "TAVLEK error: Error in \\h escape sequence: ." + kMark + ".\n"},
    {"\\h. .", "TAVLEK error: Error in \\h escape sequence: . ." + kMark + ".\n"},
    {"\\h\\.", "TAVLEK error: Error in \\h escape sequence: \\." + kMark + ".\n"},
    // The other number escapes take no dot.
    {"\\x..", "TAVLEK error: Error in \\x escape sequence: \\x.." + kMark + ".\n"},
    {"\\w.", "TAVLEK error: Error in \\w escape sequence: \\w." + kMark + ".\n"},
    {std::string(1024, '.'), "TAVLEK error: text longer than 1023 characters.\n"},
};

TEST(DecodeText, RefusesBadEscapesWithTheirMessages) {
  for (const BadCase& c : kBadTexts) {
    SCOPED_TRACE(testing::Message() << "text " << c.text);
    char text[2 * kCommandTextSize];
    strcpy(text, c.text.c_str());
    uint8_t mask[kCommandTextSize];
    Ending ending = observe_end([&] { (void)decode_text(text, mask); });
    EXPECT_TRUE(ending.ended);
    EXPECT_EQ(ending.code, static_cast<int>(ExitCode::syntax_error));
    EXPECT_EQ(ending.err, c.message);
  }
}

}  // namespace
