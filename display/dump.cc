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

uint8_t attribute_of(int index, int first, int last) {
  return first <= index && index <= last ? kHighlight : kNormal;
}

// Draws one row: lead filler cells, the bytes from index `from` up to `to`, filler to the end.
void dump_row(const uint8_t* bytes, int from, int to, int lead, int first, int last) {
  const int trail = kDumpRowBytes - lead - (to - from);
  put_cells(kHexFiller.data(), lead * 3, kNormal);
  for (int i = from; i < to; ++i) {
    char hex[4];
    snprintf(hex, sizeof hex, "%02x ", bytes[i]);
    put_cells(reinterpret_cast<const uint8_t*>(hex), 3, attribute_of(i, first, last));
  }
  put_cells(kHexFiller.data(), trail * 3, kNormal);
  put_cells(kCharacterFiller.data(), lead, kNormal);
  for (int i = from; i < to; ++i) put_cells(bytes + i, 1, attribute_of(i, first, last));
  put_cells(kCharacterFiller.data(), trail, kNormal);
}

}  // namespace

void dump_bytes(const uint8_t* bytes, int length, off_t address, int first, int last) {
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
    dump_row(bytes, index, end, lead, first, last);
    fputs("\n", stdout);
    index = end;
  }
}
