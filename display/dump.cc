// The hex dump: address lines on standard output, cells drawn in colour at the cursor.
#include <array>
#include <cstdio>

#include "display/display.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t kNormal = 0x17;     // light grey on blue
constexpr uint8_t kHighlight = 0x1F;  // bright white on blue
constexpr uint8_t kFiller = 0xF9;     // a small centred dot

// The cells in place of missing bytes: a filler, a filler and a blank for each hex cell, one
// filler for each character cell.
constexpr std::array<uint8_t, 3 * kDumpRowBytes> kHexFiller = [] {
  std::array<uint8_t, 3 * kDumpRowBytes> cells{};
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = i % 3 == 2 ? ' ' : kFiller;
  return cells;
}();
constexpr std::array<uint8_t, kDumpRowBytes> kCharacterFiller = [] {
  std::array<uint8_t, kDumpRowBytes> cells{};
  cells.fill(kFiller);
  return cells;
}();

// How the bytes of one dump are drawn: highlighted from index first to last, or each as marks
// says when it is given.
struct Marking {
  int first, last;
  const Mark* marks;

  Mark of(int index) const {
    if (marks != nullptr) return marks[index];
    return first <= index && index <= last ? Mark::highlight : Mark::normal;
  }
};

uint8_t attribute_of(Mark mark) {
  return mark == Mark::highlight ? kHighlight : kNormal;
}

// Draws one row: lead filler cells, the bytes from index `from` up to `to`, filler to the end.
void dump_row(const uint8_t* bytes, int from, int to, int lead, const Marking& marking) {
  const int trail = kDumpRowBytes - lead - (to - from);
  put_cells(kHexFiller.data(), lead * 3, kNormal);
  for (int i = from; i < to; ++i) {
    const Mark mark = marking.of(i);
    if (mark == Mark::unknown) {
      put_cells(kHexFiller.data(), 3, kNormal);
      continue;
    }
    char hex[4];
    snprintf(hex, sizeof hex, "%02x ", bytes[i]);
    put_cells(reinterpret_cast<const uint8_t*>(hex), 3, attribute_of(mark));
  }
  put_cells(kHexFiller.data(), trail * 3, kNormal);
  put_cells(kCharacterFiller.data(), lead, kNormal);
  for (int i = from; i < to; ++i) {
    const Mark mark = marking.of(i);
    if (mark == Mark::unknown) {
      put_cells(kCharacterFiller.data(), 1, kNormal);
    } else {
      put_cells(bytes + i, 1, attribute_of(mark));
    }
  }
  put_cells(kCharacterFiller.data(), trail, kNormal);
}

void dump(const uint8_t* bytes, int length, off_t address, const Marking& marking) {
  if (length == 0) {
    fputs("\n", stdout);
    return;
  }
  int lead = static_cast<int>(address % kDumpRowBytes);
  off_t row_address = address - lead;
  for (int index = 0; index < length; lead = 0, row_address += kDumpRowBytes) {
    const int end =
        index + (kDumpRowBytes - lead) < length ? index + (kDumpRowBytes - lead) : length;
    printf("\t%06lx  ", static_cast<unsigned long>(row_address));
    dump_row(bytes, index, end, lead, marking);
    fputs("\n", stdout);
    index = end;
  }
}

}  // namespace

void dump_bytes(const uint8_t* bytes, int length, off_t address, int first, int last) {
  dump(bytes, length, address, Marking{first, last, nullptr});
}

void dump_marked(const uint8_t* bytes, const Mark* marks, int length, off_t address) {
  dump(bytes, length, address, Marking{0, -1, marks});
}
