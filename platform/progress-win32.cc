// The progress line on a console's standard error, drawn with the console's own calls, and the
// clock that paces it.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/faults.h"
#include "platform/platform.h"
#include "platform/win32.h"

namespace {

bool progress_shown;    // a progress line stands on standard error, the process's, to be erased
SHORT progress_row;     // the console row it stands on
HANDLE asked_error;     // the standard error handle last asked whether it is a console
bool error_is_console;  // what it answered

// The console on standard error, with what it shows now; false when standard error is no
// console.
bool error_console(HANDLE* console, CONSOLE_SCREEN_BUFFER_INFO* info) {
  *console = GetStdHandle(STD_ERROR_HANDLE);
  return GetConsoleScreenBufferInfo(*console, info) != 0;
}

// Blanks the row from the column on and puts the cursor at the row's start.
void blank_row(HANDLE console, const CONSOLE_SCREEN_BUFFER_INFO& info, SHORT row, SHORT column) {
  DWORD done;
  const COORD from = {column, row};
  if (column < info.dwSize.X) {
    FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(info.dwSize.X - column), from,
                                &done);
  }
  SetConsoleCursorPosition(console, COORD{0, row});
}

}  // namespace

int64_t platform_clock_ms() {
  const int64_t stepped = platform_stepped_clock_ms();
  if (stepped >= 0) return stepped;
  return static_cast<int64_t>(GetTickCount64());
}

bool platform_progress_allowed() {
  // Each command asks; a console answers through a visit to it, so each handle is asked once.
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error != asked_error) {
    HANDLE console;
    CONSOLE_SCREEN_BUFFER_INFO info;
    error_is_console = error_console(&console, &info);
    asked_error = error;
  }
  return error_is_console;
}

bool platform_error_is_terminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void platform_show_progress(const char* text) {
  // The lines printed so far go to the console first, at the cursor, so that the progress line
  // stands below them and the next ones are not written after its text.
  fflush(stdout);
  HANDLE console;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!error_console(&console, &info)) return;
  if (!progress_shown) progress_row = info.dwCursorPosition.Y;
  wchar_t wide[kProgressTextSize];
  if (!to_utf16(text, wide, kProgressTextSize)) return;
  SetConsoleCursorPosition(console, COORD{0, progress_row});
  DWORD written = 0;
  WriteConsoleW(console, wide, static_cast<DWORD>(wcslen(wide)), &written, nullptr);
  // The rest of the old line is blanked; the cursor stays where the text ends.
  const SHORT end = static_cast<SHORT>(written < static_cast<DWORD>(info.dwSize.X) ? written : 0);
  DWORD done;
  if (end > 0) {
    FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(info.dwSize.X - end),
                                COORD{end, progress_row}, &done);
  }
  SetConsoleCursorPosition(console, COORD{end, progress_row});
  progress_shown = true;
}

void platform_clear_progress() {
  if (!progress_shown) return;
  progress_shown = false;
  HANDLE console;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (error_console(&console, &info)) blank_row(console, info, progress_row, 0);
}

void platform_output_before_message() {
  // Standard output is written in blocks, also to the console that the message shares.
  fflush(stdout);
}
