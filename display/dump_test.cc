// The dump's rows byte for byte, with the bright cells shown in braces.
#include <string>
#include <vector>

#include "display/display.h"
#include "test/support.h"
#include "test/terminal.h"

namespace {

std::vector<uint8_t> counting(int from, int count) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(from + i));
  return bytes;
}

struct DumpCase {
  const char* name;
  std::vector<uint8_t> bytes;
  off_t address;
  int first, last;
  std::string expected;
};

TEST(DumpBytes, Rows) {
  const DumpCase cases[] = {
      {"no bytes", {}, 0x123, 0, 0, "\n"},
      {"two rows from a mid-row address, all bright", counting('A', 20), 0x123, 0, 20,
       "\t000120  ∙∙ ∙∙ ∙∙ {41 42 43 44 45 46 47 48 49 4a 4b 4c 4d }∙∙∙{ABCDEFGHIJKLM}\n"
       "\t000130  {4e 4f 50 51 52 53 54 }∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ {NOPQRST}∙∙∙∙∙∙∙∙∙\n"},
      {"three whole rows, four bright, control bytes as pictures", counting(0, 48), 0x110, 19, 22,
       "\t000110  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f  ☺☻♥♦♣♠•◘○◙♂♀♪♫☼\n"
       "\t000120  10 11 12 {13 14 15 16 }17 18 19 1a 1b 1c 1d 1e 1f ►◄↕{‼¶§▬}↨↑↓→←∟↔▲▼\n"
       "\t000130  20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f  !\"#$%&'()*+,-./\n"},
      {"a last before the first highlights nothing",
       {0x07, 0x0a, 0x1b},
       0,
       0,
       -1,
       "\t000000  07 0a 1b ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ •◙←∙∙∙∙∙∙∙∙∙∙∙∙∙\n"},
      {"high bytes, and an address wider than six digits",
       {0x80, 0xf9, 0xff},
       0x123456789,
       1,
       1,
       "\t123456780  ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ 80 {f9 }ff ∙∙ ∙∙ ∙∙ ∙∙ ∙∙∙∙∙∙∙∙∙Ç{∙}\u00a0∙∙∙∙\n"},
  };
  for (const DumpCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drawn([&] {
                dump_bytes(c.bytes.data(), static_cast<int>(c.bytes.size()), c.address, c.first,
                           c.last);
              }),
              c.expected);
  }
}

// On a terminal that takes no sequences the bright cells cannot be seen: the highlighted bytes
// are written in upper-case digits and each run of them stands in brackets, which take the blanks
// around it, so that every column stays where it is.
struct MarkedCase {
  const char* name;
  std::vector<uint8_t> bytes;
  off_t address;
  int first, last;
  bool utf8;
  std::string expected;
};

TEST(DumpBytes, MarkedRowsWhereBrightCellsCannotBeSeen) {
  const MarkedCase cases[] = {
      {"a run over two rows, behind lead filler", counting('A', 20), 0x123, 0, 20, true,
       "\t000120  ∙∙ ∙∙ ∙∙[41 42 43 44 45 46 47 48 49 4A 4B 4C 4D]∙∙∙ABCDEFGHIJKLM\n"
       "\t000130 [4E 4F 50 51 52 53 54]∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ NOPQRST∙∙∙∙∙∙∙∙∙\n"},
      {"a run inside a row", counting(0x10, 16), 0x120, 3, 6, true,
       "\t000120  10 11 12[13 14 15 16]17 18 19 1a 1b 1c 1d 1e 1f ►◄↕‼¶§▬↨↑↓→←∟↔▲▼\n"},
      {"one byte in the last column, then the next row", counting(0x30, 17), 0x100, 15, 15, true,
       "\t000100  30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e[3F]0123456789:;<=>?\n"
       "\t000110  40 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ @∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"},
      {"nothing highlighted is the plain layout",
       {0x07, 0x0a, 0x1b},
       0,
       0,
       -1,
       true,
       "\t000000  07 0a 1b ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ •◙←∙∙∙∙∙∙∙∙∙∙∙∙∙\n"},
      {"plain ASCII pictures, the filler a full stop",
       {0x41, 0x9b, 0x0a},
       0x1e,
       1,
       1,
       false,
       "\t000010  .. .. .. .. .. .. .. .. .. .. .. .. .. .. 41[9B]..............A.\n"
       "\t000020  0a .. .. .. .. .. .. .. .. .. .. .. .. .. .. .. ................\n"},
  };

  for (const MarkedCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drawn_raw(
                  [&] {
                    dump_bytes(c.bytes.data(), static_cast<int>(c.bytes.size()), c.address, c.first,
                               c.last);
                  },
                  TerminalKind{.utf8 = c.utf8, .sequences = false, .colours = true}),
              c.expected);
  }
}

// A dump with a mark per byte, as the dialog draws texts with wildcards: an unknown byte is
// filler in both areas, in colour and where bright cells cannot be seen.
TEST(DumpMarked, EachByteAsItsMark) {
  const std::vector<uint8_t> bytes = {'q', 0, 0, 'z', 'A'};
  const Mark marks[] = {Mark::highlight, Mark::unknown, Mark::unknown, Mark::highlight,
                        Mark::normal};
  auto dump = [&] { dump_marked(bytes.data(), marks, static_cast<int>(bytes.size()), 0x20); };
  EXPECT_EQ(drawn(dump),
            "\t000020  {71 }∙∙ ∙∙ {7a }41 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ {q}∙∙{z}A∙∙∙∙∙∙∙∙∙∙∙\n");
  EXPECT_EQ(drawn_raw(dump, TerminalKind{.utf8 = true, .sequences = false, .colours = true}),
            "\t000020 [71]∙∙ ∙∙[7A]41 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ q∙∙zA∙∙∙∙∙∙∙∙∙∙∙\n");
}

}  // namespace
