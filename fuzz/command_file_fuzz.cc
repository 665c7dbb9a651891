// Fuzz target: the command-file reader on arbitrary command files, each entry then parsed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command/command.h"
#include "command/command_file.h"
#include "patch/context.h"
#include "test/program_end.h"

namespace {

constexpr int kMostEntries = 256;  // bounds the run on a file of many tiny entries

Run run;  // the buffers an entry is read into, and what parsing it fills

void check(bool holds) {
  if (!holds) abort();
}

// Reads one entry, the first as the run reads it, past a byte-order mark; false when the file
// holds no more or it ended the program.
bool read_entry(FILE* file, bool first) {
  try {
    const int got = first ? read_first_command(file, run.target_name, run.command_text)
                          : read_command(file, run.target_name, run.command_text);
    if (got != 0) return false;
  } catch (const ProgramEnd& end) {
    check(ended_with(end, ExitCode::syntax_error));
    return false;
  }
  // An entry has a name and a command of the form conditions?search?new?.
  check(run.target_name[0] != '\0');
  const size_t length = strlen(run.command_text);
  check(length >= 3 && run.command_text[length - 1] == '?');
  try {
    parse_command(run.command_text, run.job, run.settings, run.masks);
  } catch (const ProgramEnd& end) {
    check(ended_with(end, ExitCode::syntax_error));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (file == nullptr) abort();
  for (int entries = 0; entries < kMostEntries && read_entry(file, entries == 0); ++entries) {
  }
  fclose(file);
  return 0;
}
