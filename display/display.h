// The hex dump: rows of an address, 16 hexadecimal cells and 16 character cells.
#pragma once

#include <sys/types.h>

#include <cstdint>

// Bytes in one row of a dump, which starts at a multiple of it.
constexpr int kDumpRowBytes = 16;

// How a dump draws one byte: normal, highlighted, or as filler cells in place of a byte that is
// not known, such as a wildcard's.
enum class Mark : uint8_t { normal, highlight, unknown };

// Dumps length bytes whose first byte lies at the file position address, 16 to a row, with the
// bytes whose index i satisfies first <= i <= last highlighted; a length of 0 prints a newline.
void dump_bytes(const uint8_t* bytes, int length, off_t address, int first, int last);

// Dumps as dump_bytes does, drawing each byte as its mark says.
void dump_marked(const uint8_t* bytes, const Mark* marks, int length, off_t address);
