// The copy of a command file: read once, into memory and, past it, a temporary file.
#include "command/copy.h"

#include <cerrno>

#include "common/errors.h"
#include "common/printable.h"
#include "platform/platform.h"

namespace {

// Closes the file being read and the temporary file, when there is one, keeping nothing.
void drop_copy(CommandCopy& copy, int source) {
  platform_close(source);
  if (copy.fd >= 0) platform_close(copy.fd);
  copy.fd = -1;
}

// Ends the program for a command file that could not be copied, with nothing kept: a failed read
// of it, or with a folder, of the temporary file there; the message ends with the reason.
[[noreturn]] void end_copy(CommandCopy& copy, int source, const char* folder, int reason) {
  drop_copy(copy, source);
  if (folder == nullptr) {
    fail(ExitCode::command_file_not_opened, "cannot read file %s: %s", printable(copy.name).text,
         system_reason(reason));
  }
  fail(ExitCode::command_file_not_opened,
       "cannot copy command file %s to a temporary file in %s: %s", printable(copy.name).text,
       printable(folder).text, system_reason(reason));
}

// Writes the bytes held, which end at the copy's length, to the temporary file, made now when it
// is the first time, and empties the memory for the next piece.
void put_held(CommandCopy& copy, int source, char* folder) {
  if (copy.fd < 0) {
    copy.fd = platform_open_unnamed_file(folder, kNameSize);
    if (copy.fd < 0) end_copy(copy, source, folder, errno);
  }
  const size_t length = static_cast<size_t>(copy.held);
  if (platform_write_at(copy.fd, copy.length - copy.held, copy.bytes, length) != length) {
    end_copy(copy, source, folder, errno);
  }
  copy.held = 0;
}

}  // namespace

bool copy_command_file(CommandCopy& copy, uint8_t* memory, int fd, const char* name) {
  copy = CommandCopy{-1, 0, memory, 0, 0, name};
  char folder[kNameSize];  // the folder of the temporary file, for its messages
  for (;;) {
    const ssize_t n = platform_read_stream(fd, memory + copy.held,
                                           static_cast<size_t>(kCommandMemory - copy.held));
    if (n < 0 && platform_stop_signal() != 0) {
      drop_copy(copy, fd);
      return false;
    }
    if (n < 0) end_copy(copy, fd, nullptr, errno);
    if (n == 0) break;
    copy.held += n;
    copy.length += n;
    if (copy.length > kCommandFileLimit) {
      drop_copy(copy, fd);
      fail(ExitCode::command_file_not_opened,
           "command file %s is longer than %lld MiB, the most a run takes", printable(name).text,
           static_cast<long long>(kCommandFileLimit >> 20));
    }
    if (copy.held == kCommandMemory) put_held(copy, fd, folder);
  }
  if (copy.fd >= 0 && copy.held > 0) put_held(copy, fd, folder);
  platform_close(fd);
  // A copy held whole is in memory from its start; a temporary file's is read back as needed.
  copy.held = copy.fd < 0 ? copy.length : 0;
  return true;
}

void read_copy_piece(CommandCopy& copy, int64_t at) {
  const int64_t rest = copy.length - at;
  const size_t length = static_cast<size_t>(rest < kCommandMemory ? rest : kCommandMemory);
  const ssize_t n = platform_read_at(copy.fd, at, copy.bytes, length);
  // The temporary file no other program can name holds the copy whole.
  if (n != static_cast<ssize_t>(length)) {
    const int reason = n < 0 ? errno : EIO;
    fail(ExitCode::command_file_not_opened, "cannot read the copy of command file %s: %s",
         printable(copy.name).text, system_reason(reason));
  }
  copy.start = at;
  copy.held = n;
}
