// The hex dump: address lines on standard output, cells drawn in colour at the cursor, or with
// marks of their own where colours cannot be seen.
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
  int first, last;    // the highlighted indices, when there are no marks
  const Mark* marks;  // the mark of each byte, or nullptr

  Mark of(int index) const {
    if (marks != nullptr) return marks[index];
    return first <= index && index <= last ? Mark::highlight : Mark::normal;
  }
};

uint8_t attribute_of(Mark mark) {
  return mark == Mark::highlight ? kHighlight : kNormal;
}

// One row of a dump: the bytes from index `from` up to `to`, behind lead filler cells.
struct Row {
  const uint8_t* bytes;  // the whole dump's bytes
  int from, to;          // the row's bytes
  int lead;              // filler cells before them
  Marking marking;       // how the whole dump's bytes are drawn
};

// Whether the row's cell in the column, 0 to 15, shows a byte rather than filler: one of its
// bytes, and not one that is unknown.
bool holds_byte(const Row& row, int column) {
  return column >= row.lead && row.from + column - row.lead < row.to &&
         row.marking.of(row.from + column - row.lead) != Mark::unknown;
}

// Whether the row's cell in the column holds a highlighted byte.
bool bright_column(const Row& row, int column) {
  return holds_byte(row, column) && row.marking.of(row.from + column - row.lead) == Mark::highlight;
}

// The hex area where bright cells show as such: each byte as two lower-case digits and a blank.
void draw_hex_area(const Row& row, int trail) {
  put_cells(kHexFiller.data(), row.lead * 3, kNormal);
  for (int i = row.from; i < row.to; ++i) {
    const Mark mark = row.marking.of(i);
    if (mark == Mark::unknown) {
      put_cells(kHexFiller.data(), 3, kNormal);
      continue;
    }
    char hex[4];
    snprintf(hex, sizeof hex, "%02x ", row.bytes[i]);
    put_cells(reinterpret_cast<const uint8_t*>(hex), 3, attribute_of(mark));
  }
  put_cells(kHexFiller.data(), trail * 3, kNormal);
}

// The hex area where bright cells look like the others: highlighted bytes in upper-case digits,
// and each run of them in brackets that stand in the blanks around it, so the columns stay. The
// bracket before the first column is the caller's.
void draw_marked_hex_area(const Row& row) {
  for (int column = 0; column < kDumpRowBytes; ++column) {
    const bool bright = bright_column(row, column);
    const bool next_bright = column + 1 < kDumpRowBytes && bright_column(row, column + 1);
    char cell[4] = {static_cast<char>(kFiller), static_cast<char>(kFiller), ' ', '\0'};
    if (holds_byte(row, column)) {
      snprintf(cell, sizeof cell, bright ? "%02X" : "%02x",
               row.bytes[row.from + column - row.lead]);
    }
    cell[2] = bright && !next_bright ? ']' : !bright && next_bright ? '[' : ' ';
    put_cells(reinterpret_cast<const uint8_t*>(cell), 3, bright ? kHighlight : kNormal);
  }
}

// Draws one row: lead filler cells, the row's bytes, filler to the end; in both areas.
void dump_row(const Row& row) {
  const int trail = kDumpRowBytes - row.lead - (row.to - row.from);
  if (platform_bright_unseen()) {
    draw_marked_hex_area(row);
  } else {
    draw_hex_area(row, trail);
  }
  put_cells(kCharacterFiller.data(), row.lead, kNormal);
  for (int i = row.from; i < row.to; ++i) {
    const Mark mark = row.marking.of(i);
    if (mark == Mark::unknown) {
      put_cells(kCharacterFiller.data(), 1, kNormal);
    } else {
      put_cells(row.bytes + i, 1, attribute_of(mark));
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
  // Unsigned, so that the row after one at the largest file position, which a patch there may
  // reach, counts on without overflow.
  uint64_t row_address = static_cast<uint64_t>(address - lead);
  for (int index = 0; index < length; lead = 0, row_address += kDumpRowBytes) {
    const int end =
        index + (kDumpRowBytes - lead) < length ? index + (kDumpRowBytes - lead) : length;
    const Row row = {bytes, index, end, lead, marking};
    // The blank before the first cell holds the bracket of a marked run that starts there.
    const bool opens_run = platform_bright_unseen() && bright_column(row, 0);
    printf("\t%06llx %c", static_cast<unsigned long long>(row_address), opens_run ? '[' : ' ');
    dump_row(row);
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
