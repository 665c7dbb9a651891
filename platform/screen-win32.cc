// Character cells on a Windows console: each byte's picture of the PC character set with a PC
// text attribute, written into the console's own cells at the cursor; elsewhere, the pictures
// alone in standard output as on Linux.
#include <windows.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/win32.h"

namespace {

// Global, as the console they describe is the process's, set up once by platform_init.
int screen_fd = -1;                             // the console the cells are drawn on, or -1
TerminalKind screen_kind = {true, true, true};  // pictures and colours of the cells
WORD plain_attribute = 0x07;                    // the console's own colours, for NO_COLOR

// The widest run of cells the dump draws at once is 48; a longer one is drawn in parts.
constexpr int kCellsAtOnce = 64;

// Each byte's picture as one UTF-16 unit: every picture of the PC character set lies in the
// first plane.
std::array<wchar_t, 256> wide_pictures;

void put_plain_cells(const uint8_t* cells, int count) {
  for (int i = 0; i < count; ++i) {
    fputs(cell_picture(cells[i], screen_kind.utf8), stdout);
  }
}

// The console attribute of a PC text attribute: the two agree bit for bit. Without colours,
// normal cells take the console's own colours and bright ones the same in reverse video, its
// foreground and background swapped, so that they still stand out.
WORD console_attribute(uint8_t attribute) {
  if (screen_kind.colours) return attribute;
  if ((attribute & 0x08) == 0) return plain_attribute;
  return static_cast<WORD>((plain_attribute & 0xFF00) | ((plain_attribute & 0x0F) << 4) |
                           ((plain_attribute >> 4) & 0x0F));
}

// Draws up to kCellsAtOnce cells at the cursor of the console and moves the cursor past them,
// stopping at the edge of the screen: nothing wraps.
void draw_cells(HANDLE console, const uint8_t* cells, int count, WORD attribute) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console, &info)) return;
  const COORD cursor = info.dwCursorPosition;
  const int room = info.dwSize.X - cursor.X;
  if (count > room) count = room;
  if (count <= 0) return;
  CHAR_INFO row[kCellsAtOnce];
  for (int i = 0; i < count; ++i) {
    row[i].Char.UnicodeChar = wide_pictures[cells[i]];
    row[i].Attributes = attribute;
  }
  SMALL_RECT where = {cursor.X, cursor.Y, static_cast<SHORT>(cursor.X + count - 1), cursor.Y};
  WriteConsoleOutputW(console, row, COORD{static_cast<SHORT>(count), 1}, COORD{0, 0}, &where);
  const SHORT next = static_cast<SHORT>(cursor.X + count);
  SetConsoleCursorPosition(
      console,
      COORD{next < info.dwSize.X ? next : static_cast<SHORT>(info.dwSize.X - 1), cursor.Y});
}

}  // namespace

void platform_set_screen(int fd, TerminalKind kind) {
  screen_fd = fd;
  screen_kind = kind;
  if (wide_pictures[0x41] == 0) {
    for (int value = 0; value < 256; ++value) {
      wchar_t wide[2];
      wide_pictures[value] = to_utf16(byte_glyphs[value], wide, 2) ? wide[0] : L'?';
    }
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (fd >= 0 && GetConsoleScreenBufferInfo(handle_of(fd), &info)) {
    plain_attribute = info.wAttributes;
  }
}

bool platform_bright_unseen() {
  // A console shows every attribute; standard output shows none, and the drawing there is plain.
  return false;
}

void put_cells(const uint8_t* cells, int count, uint8_t attribute) {
  if (count <= 0) return;
  if (screen_fd < 0) {
    put_plain_cells(cells, count);
    return;
  }
  // Text printed so far must be on the console first, as the cells start where it ends.
  fflush(stdout);
  const HANDLE console = handle_of(screen_fd);
  const WORD shown = console_attribute(attribute);
  for (int done = 0; done < count; done += kCellsAtOnce) {
    const int part = count - done < kCellsAtOnce ? count - done : kCellsAtOnce;
    draw_cells(console, cells + done, part, shown);
  }
}
