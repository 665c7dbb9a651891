// The comparison of two files into a patch that makes the second (NEW) of the first (OLD) in
// place: a command file of checked entries, or an IPS, IPS32 or BPS patch, on standard output.
//
// The main thread reads both files a part at a time and finds the runs of bytes that differ;
// every byte of NEW past OLD's end differs. Runs that at most kJoinedEqual equal bytes part are
// joined, those bytes kept as they are; a run is cut into pieces that one entry or record holds.
// Beside it two threads each read one file and take its CRC-32 and SHA-256, which the command
// file's header and identity lines and the BPS patch's end give; so the whole costs about what
// the two digests cost on their own. The command file's text waits in memory until the sums are
// known, up to kDiffHeld bytes, after which the comparison waits for them once and writes the
// rest as it goes. Memory stays the same whatever the files' sizes.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "sums/sums.h"

// What --diff writes.
enum class DiffFormat {
  commands,  // a command file: checked entries and identity lines
  ips,
  ips32,
  bps,
};

// Bytes of a file that one read of the comparison or of a sum takes.
constexpr int kDiffRead = 1 << 20;
// Text of the command file held until the sums are known: about 4,000 entries.
constexpr int kDiffHeld = 4 << 20;
// Equal bytes between two runs of changes that still join them.
constexpr int kJoinedEqual = 3;
// Bytes of a piece, the most that one record of any format takes: an IPS record (0xFFFF) less
// the byte it may take in front when it would start at the offset that reads as "EOF".
constexpr int kPieceMost = 0xFFFE;

// A file being read by a thread of its own for its sums.
struct FileSums {
  int fd;
  off_t size;    // the size the comparison found; the thread checks that it reads as many
  off_t read;    // bytes the thread read
  int error;     // the errno of a read that failed, 0 when none did
  uint32_t crc;  // CRC-32 of what it read
  uint8_t sha[kSha256Size];
  std::thread thread;
  uint8_t buffer[kDiffRead];
};

// A run of changed bytes being gathered, with the equal bytes inside it; it starts and ends with
// a changed byte, and the equal bytes read after its last one wait behind it until they are
// known to lie inside it.
struct Piece {
  off_t start;         // file position of its first byte
  int length;          // bytes gathered, the waiting equal ones included
  int changed_length;  // bytes up to and with its last changed byte
  uint8_t old_bytes[kPieceMost];
  uint8_t new_bytes[kPieceMost];
};

// A comparison and the patch it writes. About 8 MiB, so it is only ever allocated statically.
struct Diff {
  DiffFormat format;
  const char* old_name;
  const char* new_name;
  const char* entry_name;  // the target the command file's entries name
  int old_fd;
  int new_fd;
  off_t old_size;
  off_t new_size;
  int piece_most;          // bytes of a piece in this format
  off_t bps_position;      // the BPS result's bytes that actions have made
  uint32_t patch_crc;      // CRC-32 of the binary patch written so far
  bool waiting;            // the sums are not yet known: the text waits in held
  bool changed;            // a byte differs
  std::atomic<bool> stop;  // a stop signal came: the sum threads end early
  Piece piece;
  FileSums sums[2];  // OLD's and NEW's
  uint8_t old_bytes[kDiffRead];
  uint8_t new_bytes[kDiffRead];
  int held_length;
  char held[kDiffHeld];
};

// Compares the two named files and writes the patch in the format to standard output; the
// command file's entries name entry_name. Returns 0 when the files are the same (only the
// command file's header is written, or an empty patch), 1 when a patch was written. Ends the
// program when a file cannot be opened or read, when NEW is shorter than OLD (tavlek never
// shortens a file), when a binary format would go to a terminal or cannot reach NEW's end, or
// when a file changes while it is read. A stop signal ends the comparison early; the caller's
// look at the signals then ends the program.
[[nodiscard]] int run_diff(Diff& diff, DiffFormat format, const char* old_name,
                           const char* new_name, const char* entry_name);
