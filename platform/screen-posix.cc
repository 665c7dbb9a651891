// Character cells on a Linux terminal: each byte's picture, in UTF-8 or plain ASCII, in the colours
// of a PC text attribute or, on a terminal that takes no sequences, without any.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix.h"

namespace {

// Global, as the terminal they describe is the process's, set up once by platform_init.
int screen_fd = -1;                             // the terminal the cells are drawn on, or -1
TerminalKind screen_kind = {true, true, true};  // pictures, sequences and colours of the cells

// The terminal's colour number for each of the PC's eight base colours, in the PC's order.
constexpr int kTerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr char kResetColours[] = "\x1b[0m";

// Terminal output that one drawing of cells gathers before writing: a colour sequence and the
// widest run of cells the dump draws at once (48, each a picture of up to 3 bytes), with room.
constexpr size_t kCellOutputSize = 256;

const char* picture(uint8_t byte) {
  return cell_picture(byte, screen_kind.utf8);
}

// Writes the colour sequence of a PC text attribute: the low four bits are the foreground, its
// top bit brightness, and the next three the background (blinking is not shown). Without
// colours, bright cells are drawn in reverse video so that they still stand out.
int colour_sequence(uint8_t attribute, char* out, size_t size) {
  const int foreground = attribute & 0x0F;
  if (!screen_kind.colours) {
    return snprintf(out, size, foreground & 0x08 ? "\x1b[0;7m" : "\x1b[0m");
  }
  const int background = (attribute >> 4) & 0x07;
  const int foreground_code = (foreground & 0x08 ? 90 : 30) + kTerminalColour[foreground & 0x07];
  return snprintf(out, size, "\x1b[0;%d;%dm", foreground_code, 40 + kTerminalColour[background]);
}

void put_plain_cells(const uint8_t* cells, int count) {
  for (int i = 0; i < count; ++i) fputs(picture(cells[i]), stdout);
}

}  // namespace

void platform_set_screen(int fd, TerminalKind kind) {
  screen_fd = fd;
  screen_kind = kind;
}

bool platform_bright_unseen() {
  return screen_fd >= 0 && !screen_kind.sequences;
}

void put_cells(const uint8_t* cells, int count, uint8_t attribute) {
  if (count <= 0) return;
  if (screen_fd < 0) {
    put_plain_cells(cells, count);
    return;
  }
  // Text printed so far must be on the terminal first, as the cells start where it ends.
  fflush(stdout);
  // A terminal that takes no sequences gets the pictures alone.
  const bool sequences = screen_kind.sequences;
  const size_t reset_length = sequences ? sizeof kResetColours - 1 : 0;
  char output[kCellOutputSize];
  size_t used =
      sequences ? static_cast<size_t>(colour_sequence(attribute, output, sizeof output)) : 0;
  for (int i = 0; i < count; ++i) {
    const char* glyph = picture(cells[i]);
    const size_t length = strlen(glyph);
    if (used + length + reset_length > sizeof output) {
      write_terminal(screen_fd, output, used);
      used = 0;
    }
    memcpy(output + used, glyph, length);
    used += length;
  }
  memcpy(output + used, kResetColours, reset_length);
  write_terminal(screen_fd, output, used + reset_length);
}

void write_terminal(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t n = retry_interrupted([&] { return write(fd, bytes, length); });
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}
