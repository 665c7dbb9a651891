// The sums of fix entries: the algorithms a command file's "fix" entry names, the bytes each
// stores and in which order, the sum of a range taken in pieces, and the named structures that
// know their own range and position: the PE CheckSum, the Game Boy header byte and the ext4
// superblock's checksum. Everything here works on bytes it is given; what reads them from a file
// is the engine's (modes/fix.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "sums/sums.h"

// The algorithms and structures an entry names.
enum class FixKind : uint8_t {
  crc32le,  // CRC-32/ISO-HDLC, as zlib's, stored low byte first
  crc32be,  // the same, high byte first
  crc32c,   // CRC-32C as ext4 keeps it: started from ffffffff and not inverted at the end,
            // stored low byte first
  adler32,  // Adler-32, high byte first as in a zlib stream
  sum8,     // the sum of the bytes, its low 8 bits
  sum8neg,  // the byte that makes the range and itself sum to 0 modulo 256
  sum16le,  // the sum of the bytes, its low 16 bits, low byte first
  sum16be,  // the same, high byte first
  xor8,     // the exclusive or of the bytes
  pe,       // the PE OptionalHeader CheckSum
  gbhdr,    // the Game Boy header checksum byte at 0x14d
  ext4sb,   // the ext4 superblock's s_checksum
};

// The most bytes a stored value takes.
constexpr int kFixWidest = 4;

// The name of an algorithm as entries write it.
[[nodiscard]] const char* fix_kind_name(FixKind kind);

// The algorithm of a name, in either case; false for no algorithm.
[[nodiscard]] bool fix_kind_of(const char* name, FixKind* kind);

// Whether the kind is a named structure, which finds its range and position in the file.
[[nodiscard]] bool fix_kind_is_structure(FixKind kind);

// The bytes the kind's stored value takes.
[[nodiscard]] int fix_width(FixKind kind);

// A place an entry gives: a file position, or one counted back from the file's last byte (end-N).
struct FixPlace {
  int64_t value;  // the position, or N of end-N
  bool from_end;  // counted back from the last byte
};

// A parsed fix entry.
struct FixEntry {
  FixKind kind;
  FixPlace from;  // the range's first byte; for a structure, unused
  FixPlace to;    // its last byte, included
  FixPlace at;    // the stored value's first byte
  bool force;     // fix!: no check that the stored value was right before the patches
  bool undo;      // u: the bytes the fix overwrites go in the undo file
  bool listing;   // l: list the fix and write nothing
};

// A sum being taken over a range given in pieces, in file order.
struct FixSum {
  FixKind kind;
  uint64_t total;  // the CRC or Adler-32 so far, or the sum or exclusive or of bytes or words
  uint64_t count;  // bytes added
  int pending;     // a word sum: the low byte of a word whose high byte is still to come, or -1
};

// Starts the kind's sum over no bytes.
void fix_sum_start(FixSum& sum, FixKind kind);

// Adds the length bytes that follow those added before.
void fix_sum_add(FixSum& sum, const uint8_t* bytes, size_t length);

// Writes the value the kind stores for the bytes added, fix_width bytes in the order the kind
// keeps them; file_size is the file's length, which the PE CheckSum adds.
void fix_sum_value(const FixSum& sum, off_t file_size, uint8_t stored[kFixWidest]);

// The sum of one chunk of bytes by itself, which a worker takes so that fix_sum_join can add the
// chunk whole.
using FixChunkSum = uint64_t (*)(const uint8_t* bytes, size_t length);

// The kind's sum of a chunk by itself.
[[nodiscard]] FixChunkSum fix_chunk_sum(FixKind kind);

// What adding chunks of one length whole needs: for a CRC, its shift over that length.
struct FixJoin {
  uint64_t length;  // the chunks' bytes
  CrcShift shift;   // the CRC's shift over them
};

// Prepares the joining of chunks of length bytes to the kind's sums.
void fix_join_start(FixJoin& join, FixKind kind, uint64_t length);

// Adds a chunk of the join's length, whose sum by itself is chunk_sum, after the bytes added
// before, of which there must be no word left waiting for its high byte.
void fix_sum_join(FixSum& sum, const FixJoin& join, uint64_t chunk_sum);

// Whether the kind takes the stored value as lying inside its range, where its bytes count as
// zero: the PE CheckSum covers the whole file.
[[nodiscard]] bool fix_value_inside_range(FixKind kind);

// Whether a stored value means that no sum was ever written, so that it cannot have been wrong:
// a PE CheckSum of 0, which the loader takes as none.
[[nodiscard]] bool fix_value_unset(FixKind kind, const uint8_t stored[kFixWidest]);

// A resolved range and position: the sum covers from to to, both included, and is stored at at.
struct FixRange {
  off_t from;
  off_t to;
  off_t at;
};

// The Game Boy header: its checksum byte at 0x14d covers 0x134 to 0x14c.
constexpr FixRange kGameBoyHeader = {0x134, 0x14C, 0x14D};

// The ext4 superblock: where it starts, its length, and what a check of it found.
constexpr off_t kExt4Superblock = 1024;
constexpr int kExt4SuperblockSize = 1024;
enum class Ext4Superblock {
  checksummed,     // metadata checksums on, kept with CRC-32C
  no_magic,        // no ext2/3/4 superblock magic
  no_checksums,    // the metadata-checksum feature is off
  other_checksum,  // a checksum type other than CRC-32C
};

// What the superblock bytes say of their checksum.
[[nodiscard]] Ext4Superblock ext4_superblock(const uint8_t superblock[kExt4SuperblockSize]);

// The range and position of the ext4 superblock's checksum: all of it but its last four bytes.
constexpr FixRange kExt4Checksum = {kExt4Superblock, kExt4Superblock + kExt4SuperblockSize - 5,
                                    kExt4Superblock + kExt4SuperblockSize - 4};

// The bytes of the MS-DOS header that lead to the PE header, and of the PE header up to the end
// of its CheckSum: the signature, the file header and the optional header's first 68 bytes.
constexpr int kDosHeaderSize = 64;
constexpr int kPeHeaderSize = 4 + 20 + 68;

// Where the PE header starts, as the MS-DOS header says; -1 when it is none.
[[nodiscard]] off_t pe_header_position(const uint8_t dos_header[kDosHeaderSize]);

// Where the CheckSum lies from the PE header's start, when the header bytes are one with an
// optional header that holds it; -1 otherwise.
[[nodiscard]] int pe_checksum_offset(const uint8_t header[kPeHeaderSize]);
