// Single keys on Windows: from the console's input without echo and without waiting for Enter,
// with the console's mode put back after each key, or byte by byte from any other input.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32.h"

namespace {

// Global, as the console control handler below puts the mode back from its own thread.
HANDLE key_console;          // the console input while a key is awaited, or nullptr
DWORD saved_mode;            // its mode before the key wait
volatile LONG mode_changed;  // 1 while saved_mode must be put back

// The bytes of a key read but not yet given: the code after a special key's zero, or the rest of
// a character's UTF-8. Global, as a key's bytes are given one call at a time.
uint8_t pending[4];
int pending_count;
int pending_next;

// Ctrl-C or Ctrl-Break while a key is awaited ends the program at once, the console's mode put
// back first, as the keys do without a handler; other events are left to the other handlers.
BOOL WINAPI restore_on_stop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (InterlockedExchange(&mode_changed, 0) != 0) SetConsoleMode(key_console, saved_mode);
  platform_end_by_signal(0);
}

// Switches the console input to single keys without echo; Ctrl-C and Ctrl-Break stay the
// system's, as the signals' keys do on Linux. False when standard input is no console.
bool enter_key_mode(HANDLE input) {
  if (!GetConsoleMode(input, &saved_mode)) return false;
  key_console = input;
  SetConsoleCtrlHandler(restore_on_stop, TRUE);
  InterlockedExchange(&mode_changed, 1);
  if (!SetConsoleMode(input, saved_mode & ~(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT))) {
    InterlockedExchange(&mode_changed, 0);
    SetConsoleCtrlHandler(restore_on_stop, FALSE);
    return false;
  }
  return true;
}

void leave_key_mode() {
  if (InterlockedExchange(&mode_changed, 0) != 0) SetConsoleMode(key_console, saved_mode);
  SetConsoleCtrlHandler(restore_on_stop, FALSE);
}

// Whether a key event is a press that gives a key: the Shift, Ctrl, Alt and lock keys alone give
// none.
bool gives_key(const KEY_EVENT_RECORD& key) {
  if (!key.bKeyDown) return false;
  if (key.uChar.UnicodeChar != 0) return true;
  switch (key.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
    case 0: return false;
    default: return true;
  }
}

// Waits for the next press that gives a key and puts its bytes into pending: a character as its
// UTF-8, a special key as a zero and its scan code, as the PC's keyboard service gave them.
// False when the console cannot be read.
bool read_console_key(HANDLE input) {
  for (;;) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputW(input, &record, 1, &got)) return false;
    if (got == 0 || record.EventType != KEY_EVENT || !gives_key(record.Event.KeyEvent)) continue;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    pending_next = 0;
    if (key.uChar.UnicodeChar == 0) {
      pending[0] = 0;
      pending[1] = static_cast<uint8_t>(key.wVirtualScanCode);
      pending_count = 2;
      return true;
    }
    // A character outside the first plane comes as two events, each half of it; the halves are
    // given as they come, each as the replacement character's bytes would be unreadable anyway.
    char utf8[4];
    const int length = WideCharToMultiByte(CP_UTF8, 0, &key.uChar.UnicodeChar, 1, utf8, sizeof utf8,
                                           nullptr, nullptr);
    if (length <= 0) continue;
    for (int i = 0; i < length; ++i) pending[i] = static_cast<uint8_t>(utf8[i]);
    pending_count = length;
    return true;
  }
}

}  // namespace

int platform_read_key() {
  if (pending_next < pending_count) return pending[pending_next++];
  // A stop key noted before the wait ends the program as one now would.
  if (const int stop = platform_stop_signal(); stop != 0) platform_end_by_signal(stop);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (enter_key_mode(input)) {
    const bool read = read_console_key(input);
    leave_key_mode();
    if (!read) return -1;
    return pending[pending_next++];
  }
  uint8_t key;
  DWORD got = 0;
  if (!ReadFile(input, &key, 1, &got, nullptr) || got != 1) return -1;
  return key;
}
