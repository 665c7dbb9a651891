// Identity lines of a command file: NAME !size=N crc32=HEX sha256=HEX checks that the file is,
// as the entries before the line leave it, the one it names; NAME !result ... checks what those
// entries will leave, over the dry pass's overlay, before anything is written. Any of the three
// items may be left out, but not all.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "sums/sums.h"

struct Run;
struct Target;

// What an identity line asks of its file.
struct Identity {
  bool result;  // a !result line: checked by the dry pass alone
  bool sized;   // each item given
  bool summed;
  bool digested;
  off_t size;
  uint32_t crc;
  uint8_t sha[kSha256Size];
};

// A file's size and sums, as the run reads it.
struct TargetSums {
  off_t size;
  uint32_t crc;
  uint8_t sha[kSha256Size];  // only when asked for
};

// The size, CRC-32 and, with digest, SHA-256 of the open target from its start to its end as
// fill_view reads it, the overlay of a dry run laid over it; the view is left empty. A failed
// read ends the program.
[[nodiscard]] TargetSums sum_target(Target& target, bool digest);

// Whether a command text that read_command gave is an identity line, which begins with "!".
[[nodiscard]] bool is_identity(const char* command);

// Reads an identity line's items, after its "!"; a fault ends the program with a syntax error.
[[nodiscard]] Identity parse_identity(const char* command);

// Checks an identity line on the named file as the run reads it: in the dry pass and in a dry
// run over the overlay, in the run the file itself. A file that does not match ends the program
// (status 249) with the item, the file's value and the line's. Returns false, having said so
// unless the dry pass checks, when the file cannot be opened, as for any entry.
[[nodiscard]] bool check_identity(Run& run, const char* name, const Identity& identity);
