// Helpers shared by the platform's own files on Windows: the table that gives open handles the
// small numbers the rest of the program knows as descriptors, names as UTF-16, and errno from
// the system's last error.
#pragma once

#include <windows.h>

#include <cstddef>

// Gives an open handle a number, never 0, 1 or 2, which stand for the standard streams; returns
// -1 when every number is taken, after closing the handle.
[[nodiscard]] int number_handle(HANDLE handle);

// The handle a number stands for, or INVALID_HANDLE_VALUE for a number that stands for none.
[[nodiscard]] HANDLE handle_of(int fd);

// Converts a NUL-terminated UTF-8 text into UTF-16 in a buffer of size units; false when it does
// not fit or is no valid UTF-8.
[[nodiscard]] bool to_utf16(const char* text, wchar_t* out, size_t size);

// Sets errno to the value nearest to the system's last error, so that a message names the reason
// as on Linux.
void errno_from_last_error();

// The errno values of reasons that Windows' C library has none for: a character device where a
// file must be, numbered as Linux numbers ENOTBLK, and a name that Windows keeps for a device.
constexpr int kNotBlockDevice = 15;
constexpr int kReservedDeviceName = 1000;
// The system's last error of a name kept for a device: the bit of errors that programs define.
constexpr DWORD kReservedNameError = DWORD{1} << 29;

// The longest name the system takes, in UTF-16 units with the NUL: the limit of a "\\?\" name. A
// buffer of it, 64 KiB, lives on the stack of the call that converts a name, so that no two
// threads share one.
constexpr size_t kWideNameSize = 32768;
