// Cells on the terminal: the colour sequences around them and the picture of every byte.
#include <iconv.h>

#include <string>

#include "platform/platform.h"
#include "test/support.h"
#include "test/terminal.h"

namespace {

const std::string kGrey = "\x1b[0;37;44m", kBright = "\x1b[0;97;44m", kReset = "\x1b[0m";

std::string cells_drawn(const std::string& cells, uint8_t attribute, bool colours = true) {
  return drawn_raw(
      [&] {
        put_cells(reinterpret_cast<const uint8_t*>(cells.data()), static_cast<int>(cells.size()),
                  attribute);
      },
      TerminalKind{.utf8 = true, .sequences = true, .colours = colours});
}

TEST(PutCells, ColourSequencesAroundTheCells) {
  EXPECT_EQ(cells_drawn("ab ", 0x17), kGrey + "ab " + kReset);
  EXPECT_EQ(cells_drawn("\x1b[2J\a\n", 0x1F), kBright + "←[2J•◙" + kReset);
  EXPECT_EQ(cells_drawn("", 0x17), "");
  EXPECT_EQ(cells_drawn("\x4e", 0x40), "\x1b[0;30;41mN" + kReset);
  // More cells than one write gathers still come out as one run in one colour.
  EXPECT_EQ(cells_drawn(std::string(200, '\xb0'), 0x17), kGrey + repeat("░", 200) + kReset);
}

TEST(PutCells, WithoutColoursOnlyBrightCellsStandOutInReverseVideo) {
  EXPECT_EQ(cells_drawn("ab", 0x17, false), kReset + "ab" + kReset);
  EXPECT_EQ(cells_drawn("ab", 0x1F, false), "\x1b[0;7mab" + kReset);
}

TEST(PutCells, PlainPicturesIntoStandardOutputWithoutAScreen) {
  testing::internal::CaptureStdout();
  printf("before ");
  put_cells(reinterpret_cast<const uint8_t*>("\x00\x07\xf9x"), 4, 0x1F);
  printf(" after");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "before  •∙x after");
}

TEST(PutCells, PlainAsciiPicturesWithoutAScreenOutsideUtf8) {
  platform_set_screen(-1, TerminalKind{.utf8 = false, .sequences = true, .colours = true});
  testing::internal::CaptureStdout();
  put_cells(reinterpret_cast<const uint8_t*>("\x00\x07\xf9x\x9b"), 5, 0x1F);
  const std::string out = testing::internal::GetCapturedStdout();
  platform_set_screen(-1, TerminalKind{.utf8 = true, .sequences = true, .colours = true});
  EXPECT_EQ(out, "...x.");
}

// Outside UTF-8 every byte is one printable ASCII character: itself when it is one, else a full
// stop; with or without the colour sequences around them.
TEST(PutCells, OutsideUtf8EveryByteIsOnePrintableAsciiCharacter) {
  std::string all, expected;
  for (int byte = 0; byte < 256; ++byte) {
    all += static_cast<char>(byte);
    expected += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
  }
  auto cells = [&](bool sequences) {
    return drawn_raw([&] { put_cells(reinterpret_cast<const uint8_t*>(all.data()), 256, 0x17); },
                     TerminalKind{.utf8 = false, .sequences = sequences, .colours = true});
  };
  EXPECT_EQ(cells(true), kGrey + expected + kReset);
  EXPECT_EQ(cells(false), expected);
}

// A terminal that takes no sequences (TERM unset, empty or dumb) gets the pictures alone, bright
// or not, with or without NO_COLOR.
TEST(PutCells, ATerminalWithoutSequencesGetsThePicturesAlone) {
  for (bool colours : {true, false}) {
    for (uint8_t attribute : {0x17, 0x1F}) {
      EXPECT_EQ(
          drawn_raw(
              [&] { put_cells(reinterpret_cast<const uint8_t*>("a\x1b\xf9 "), 4, attribute); },
              TerminalKind{.utf8 = true, .sequences = false, .colours = colours}),
          "a←∙ ");
    }
  }
}

// The picture of a byte as the C library's own code page 437 converter gives it.
std::string converted(uint8_t byte) {
  iconv_t converter = iconv_open("UTF-8", "IBM437");
  EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1));
  char in[1] = {static_cast<char>(byte)}, out[8];
  char* in_at = in;
  char* out_at = out;
  size_t in_left = 1, out_left = sizeof out;
  iconv(converter, &in_at, &in_left, &out_at, &out_left);
  iconv_close(converter);
  return std::string(out, static_cast<size_t>(out_at - out));
}

TEST(ByteGlyphs, EveryByteIsAPictureAndNoneIsAControl) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string glyph = byte_glyphs[byte];
    ASSERT_FALSE(glyph.empty());
    for (char c : glyph) EXPECT_TRUE(static_cast<uint8_t>(c) >= 0x20 && c != 0x7f);
    // The converter keeps the C0 controls and DEL as controls; every other byte must match it.
    if (byte >= 0x20 && byte != 0x7f) {
      EXPECT_EQ(glyph, converted(static_cast<uint8_t>(byte)));
    }
  }
  EXPECT_STREQ(byte_glyphs[0x00], " ");
  EXPECT_STREQ(byte_glyphs[0x07], "•");
  EXPECT_STREQ(byte_glyphs[0x0a], "◙");
  EXPECT_STREQ(byte_glyphs[0x1b], "←");
  EXPECT_STREQ(byte_glyphs[0x7f], "⌂");
  EXPECT_STREQ(byte_glyphs[0xf9], "∙");
}

}  // namespace
