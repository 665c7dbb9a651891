// Shared declarations: the sizes of the command buffers, a command file's copy, the patch record
// and the run settings.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstdint>

// The command text of one patch command, with its terminating NUL.
constexpr int kCommandTextSize = 1024;
// A target or command-file name, with its NUL: the longest path the platform accepts.
constexpr int kNameSize = PATH_MAX;

// Bytes of a command file held in memory: a file up to this long, thousands of entries, is held
// whole; a longer one is copied to a temporary file and read back through them, a piece at a
// time. The test build holds fewer, so that command files of a few entries cross their edge.
#ifndef TAVLEK_COMMAND_MEMORY
#define TAVLEK_COMMAND_MEMORY (1 << 20)
#endif
constexpr int kCommandMemory = TAVLEK_COMMAND_MEMORY;

// The copy of a command file that every pass over it reads, so that the file is read once. The
// bytes held are the whole copy, or when a temporary file holds it, the piece last read of it.
struct CommandCopy {
  int fd = -1;       // the temporary file that holds the copy, or -1 when memory holds it whole
  int64_t length;    // the bytes of the copy
  uint8_t* bytes;    // the bytes held: kCommandMemory, or for a copy held whole its length
  int64_t start;     // the place in the copy of bytes[0]
  int64_t held;      // the bytes held from there on
  const char* name;  // the command file's name, for the messages
};

// One parsed patch command.
struct PatchJob {
  const uint8_t* search_text;  // decoded search bytes, inside the command text
  const uint8_t* new_text;     // decoded replacement bytes, inside the command text
  const uint8_t* search_mask;  // the open bits of each search byte; nullptr for none
  const uint8_t* new_mask;     // the kept bits of each new byte; nullptr for none
  int16_t new_length;          // number of replacement bytes
  int16_t search_length;       // number of search bytes
  int16_t max_patches;         // patches still allowed; counts down, -1 when no limit is given
  long patches_made;           // patches written by the run
  int16_t hits_left;           // hits still to visit; counts down, 1 for an empty search text
  off_t offset;                // the offset as written less the search length
  int32_t expected_hits;       // hits the search must have for the command to run; -1 for any
  off_t anchor;                // with a, the one position where the search text must stand
};

// The masks of a command's decoded texts, one per byte: the bits the text leaves open, 0 for a
// byte given whole, 0xFF for a wildcard or kept byte, 0x0F or 0xF0 for a half byte. A text's
// byte is 0 at its open bits. They live apart from the texts, which are decoded in place and
// leave no room beside their bytes.
struct TextMasks {
  uint8_t search[kCommandTextSize];       // of the search text: any file bit matches there
  uint8_t replacement[kCommandTextSize];  // of the new text: the file's bit is kept there
};

// The settings of the current command that live outside its record.
struct RunSettings {
  bool confirming;  // ask before each patch; off for a silent command
  bool nocase;      // a file letter a to z also matches its upper-case form in the search text
  bool listing;     // list what the command would patch and write nothing
  bool undo;        // record the bytes each patch overwrites in the target's undo file
  bool anchored;    // the search text must stand at the job's anchor, which is then its one hit
  bool done_check;  // with no hit, the command is done when its applied form is found as often
                    // as its =N says
};
