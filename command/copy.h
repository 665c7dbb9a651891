// The copy of a command file that its passes read. The file is read once, to its end, before any
// entry is read, so that nothing that changes it meanwhile, an entry that patches it or another
// program, changes what runs. A file up to kCommandMemory bytes is held in memory; a longer one
// goes on to a temporary file, which is read back through that memory a piece at a time.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/common.h"
#include "target/overlay.h"

// The longest command file a run takes, so that an endless stream such as @/dev/zero ends: room
// for the 64 MiB of patch bytes that the dry pass holds (kOverlayBytes), each written in the
// widest escape, \xhh or \ooo of four characters, and as much again for the names, conditions
// and search texts around them.
constexpr int64_t kCommandFileLimit = 8 * int64_t{kOverlayBytes};

// Reads the open command file, fd, to its end into the copy, whose memory is kCommandMemory
// bytes, and closes it. A failed read, a file longer than kCommandFileLimit, or a temporary file
// that cannot be made or written, ends the program with status 252. Returns false, with nothing
// kept, when a stop signal ended the read; true when the copy holds the file.
[[nodiscard]] bool copy_command_file(CommandCopy& copy, uint8_t* memory, int fd, const char* name);

// Reads the piece of the temporary file from the place on into the bytes held; a read that fails
// ends the program with status 252.
void read_copy_piece(CommandCopy& copy, int64_t at);

// The byte at the place in the copy, or EOF past its end.
inline int copy_byte(CommandCopy& copy, int64_t at) {
  if (at >= copy.length) return EOF;
  if (at < copy.start || at >= copy.start + copy.held) read_copy_piece(copy, at);
  return copy.bytes[at - copy.start];
}
