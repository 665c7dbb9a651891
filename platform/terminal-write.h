// Writing to a terminal from the platform code.
#pragma once

#include <cstddef>

// Writes all bytes to the descriptor, or gives up quietly when the terminal has gone away.
void write_terminal(int fd, const char* bytes, size_t length);
