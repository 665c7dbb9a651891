// Helpers shared by the platform's own files.
#pragma once

#include <cerrno>
#include <cstddef>

// Calls the system call again for as long as it fails because a signal interrupted it, and
// returns its result.
template <typename Call>
auto retry_interrupted(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// Writes all bytes to the descriptor, or gives up quietly when the terminal has gone away.
void write_terminal(int fd, const char* bytes, size_t length);
