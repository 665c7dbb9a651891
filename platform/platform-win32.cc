// The platform stand-ins on Windows: process set-up and arguments, the table of open handles,
// locks, reading and writing files at offsets, and last-write times.
// windows.h first: the other system headers build on it.
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/faults.h"
#include "platform/platform.h"
#include "platform/win32.h"

namespace {

// Runs a file call through the failure seam: a call the seam fails sets errno and fails without
// being made; a short write is made with fewer bytes. The call returns whether it succeeded.
template <typename Call>
bool seam_call(FileCall kind, int fd, off_t position, size_t* length, Call call) {
  const int fault = platform_fault_for(kind, fd, position, length);
  if (fault > 0) {
    errno = fault;
    return false;
  }
  return call();
}

// Files open at once: a command file's targets whose flush waits (64), the target, its undo
// file's three, the console and the targets kept, with room.
constexpr int kHandles = 128;
// The number of the first slot: 0, 1 and 2 are the standard streams' descriptors.
constexpr int kFirstNumber = 3;
// Targets kept open for a later open of their names while platform_keep_targets asks: enough for
// the files a command file's entries take turns on.
constexpr int kKeptTargets = 8;
// The longest target name kept, with its NUL: 259 UTF-16 units, each at most 3 bytes of UTF-8.
constexpr size_t kKeptName = 780;

// The lock is one byte that no file reaches, so that it keeps other runs out without keeping
// readers from any byte of the file: a lock on Windows stops other handles' reads of its bytes.
constexpr DWORD kLockOffsetLow = 0xFFFFFFFE;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
// How long a wait for the lock sleeps between its tries.
constexpr DWORD kLockRetryMilliseconds = 20;

// An OVERLAPPED that points at the lock's byte.
OVERLAPPED lock_byte() {
  OVERLAPPED where = {};
  where.Offset = kLockOffsetLow;
  where.OffsetHigh = kLockOffsetHigh;
  return where;
}

// An open handle and what the program learnt of its file, so that no call asks twice: the
// volume's answer and the identity come from calls that each take a visit to the volume.
struct Slot {
  HANDLE handle;         // nullptr for a free slot
  bool kept;             // closed by the program and kept open for a later open of its name
  bool writable;         // a target opened for writing too
  bool locked;           // it holds the lock that platform_lock takes
  bool known;            // id tells who the file is
  FileId id;             // who the file is
  off_t largest;         // the largest file its volume holds; 0 until asked
  uint64_t kept_at;      // when it was kept, so that the one kept longest goes first
  char name[kKeptName];  // the name of a target it was opened by; "" for any other file
};

// Global, as the handles are the process's.
Slot slots[kHandles];  // by number less kFirstNumber
bool keeping;          // closed targets are kept, as platform_keep_targets asked
uint64_t kept_count;   // targets kept so far, which orders them

// Bytes of standard output written at once. The C library writes to a console or NUL, which it
// takes for terminals, without a buffer, each character in a call of its own that a console takes
// as long as a line; in blocks a console takes a listing about as fast as a file.
constexpr size_t kOutputBlock = 1 << 16;

// Global, as standard output is the process's.
char output_block[kOutputBlock];  // what standard output holds before it is written

// Global, as the environment and the terminal it describes are the process's.
TerminalKind terminal_kind = {true, true, true};  // what the environment asks for

// The longest argument text, all arguments with their NULs: the command line takes at most
// 32,767 UTF-16 units, and each becomes at most 3 bytes of UTF-8.
constexpr size_t kArgumentBytes = 3 * 32768;
// The most arguments: each takes at least one character and a blank but the last.
constexpr int kMaxArguments = 16384 + 1;

// Global, as the program's arguments live as long as it does.
char argument_text[kArgumentBytes];      // every argument, in UTF-8, one after the other
char* argument_list[kMaxArguments + 1];  // where each starts, with a null pointer after the last

// The slot of an open file in the table, or nullptr for a number that stands for none.
Slot* slot_of(int fd) {
  if (fd < kFirstNumber || fd >= kFirstNumber + kHandles) return nullptr;
  Slot* slot = &slots[fd - kFirstNumber];
  return slot->handle != nullptr && !slot->kept ? slot : nullptr;
}

// Closes a slot's handle, which frees the slot.
void free_slot(Slot& slot) {
  CloseHandle(slot.handle);
  slot.handle = nullptr;
  slot.kept = false;
}

// Closes the target kept longest; false when none is kept.
bool free_kept_slot() {
  Slot* oldest = nullptr;
  for (Slot& slot : slots) {
    if (slot.kept && (oldest == nullptr || slot.kept_at < oldest->kept_at)) oldest = &slot;
  }
  if (oldest != nullptr) free_slot(*oldest);
  return oldest != nullptr;
}

// Keeps a closed target's handle open, without the lock, for a later open of its name; while it
// is open, no other program renames or removes the file, so the name stays the file's. The one
// kept longest makes room.
void keep_slot(Slot& slot) {
  if (slot.locked) {
    OVERLAPPED where = lock_byte();
    UnlockFileEx(slot.handle, 0, 1, 0, &where);
    slot.locked = false;
  }
  int kept = 0;
  for (const Slot& other : slots) kept += other.kept ? 1 : 0;
  if (kept == kKeptTargets) (void)free_kept_slot();
  slot.kept = true;
  slot.kept_at = ++kept_count;
}

// Takes back the target kept for the name with the access asked for, or with any access when
// either_access; its number, or -1 when none is kept so.
int take_kept(const char* name, bool writable, bool either_access) {
  for (int i = 0; i < kHandles; ++i) {
    Slot& slot = slots[i];
    if (!slot.kept || strcmp(slot.name, name) != 0) continue;
    if (!either_access && slot.writable != writable) continue;
    slot.kept = false;
    return kFirstNumber + i;
  }
  return -1;
}

// Closes the targets kept for the name, so that it can be replaced or removed.
void free_kept_name(const char* name) {
  for (Slot& slot : slots) {
    if (slot.kept && strcmp(slot.name, name) == 0) free_slot(slot);
  }
}

// An open file's basic information: false when it is no file on a disk, or a folder.
bool disk_file_information(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, info) &&
         (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// What a failed open of a name returns, errno set from the system's error: kNoSuchFile when
// nothing has the name, kNoDescriptorLeft when the process may open no more, or -1.
int failed_open() {
  const DWORD error = GetLastError();
  errno_from_last_error();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return kNoSuchFile;
  return error == ERROR_TOO_MANY_OPEN_FILES ? kNoDescriptorLeft : -1;
}

// Numbers an open handle: the number, or kNoDescriptorLeft, with errno EMFILE, when every number
// is taken.
int numbered(HANDLE handle) {
  const int fd = number_handle(handle);
  if (fd >= 0) return fd;
  errno = EMFILE;
  return kNoDescriptorLeft;
}

// Closes a handle that was opened but cannot be used, and fails with the error.
int refuse_handle(HANDLE handle, int error) {
  CloseHandle(handle);
  errno = error;
  return -1;
}

// The error of a file of a type the program refuses: a folder's, a device's or a pipe's, each as
// Linux gives it for its kind.
int type_error(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR: return kNotBlockDevice;
    case FILE_TYPE_PIPE: return ESPIPE;
    case FILE_TYPE_DISK:
      if (GetFileInformationByHandle(handle, &info) &&
          (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return EISDIR;
      }
      break;
  }
  return ENODEV;
}

// The system's error for a folder where a file must be, ERROR_DIRECTORY_NOT_SUPPORTED, which
// MinGW's headers lack.
constexpr DWORD kDirectoryNotSupported = 336;

// Whether the last part of a name is one that Windows keeps for a device in every folder: CON,
// PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9, in either case, also with an extension or a colon
// after it, as aux.txt and COM1: are. Opening it would open the device: a serial port's read waits
// for it.
bool reserved_device_name(const char* name) {
  // The last part begins after the last slash, or after the drive of a name such as C:nul.
  const char* part =
      isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' ? name + 2 : name;
  for (const char* c = part; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') part = c + 1;
  }
  // The part before an extension, without the blanks that Windows leaves out at its end.
  size_t length = strcspn(part, ".:");
  while (length > 0 && part[length - 1] == ' ') --length;
  char base[5] = {};
  if (length < 3 || length > 4) return false;
  for (size_t i = 0; i < length; ++i) base[i] = static_cast<char>(toupper(part[i]));
  if (length == 3) {
    for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
      if (strcmp(base, device) == 0) return true;
    }
    return false;
  }
  return (strncmp(base, "COM", 3) == 0 || strncmp(base, "LPT", 3) == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

// Converts a UTF-8 name into UTF-16 in a buffer of kWideNameSize units; false, with the system's
// last error and errno saying why, when it is too long or no UTF-8, as a name typed in a code page
// of its own is.
bool wide_name_of(const char* name, wchar_t* wide_name) {
  if (to_utf16(name, wide_name, kWideNameSize)) return true;
  if (GetLastError() != ERROR_NO_UNICODE_TRANSLATION) SetLastError(ERROR_FILENAME_EXCED_RANGE);
  errno_from_last_error();
  return false;
}

// Opens an existing disk file by its UTF-8 name with the access, sharing and flags asked for;
// the handle, or INVALID_HANDLE_VALUE with the system's error. A device's reserved name is
// refused before anything is opened, and a folder opened without backup semantics is refused as
// a folder, not as one the user may not open.
HANDLE open_name(const char* name, DWORD access, DWORD sharing, DWORD flags) {
  if (reserved_device_name(name)) {
    SetLastError(kReservedNameError);
    return INVALID_HANDLE_VALUE;
  }
  wchar_t wide_name[kWideNameSize];  // the name in UTF-16, 64 KiB on the stack
  if (!wide_name_of(name, wide_name)) return INVALID_HANDLE_VALUE;
  const HANDLE handle =
      CreateFileW(wide_name, access, sharing, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    const DWORD attributes = GetFileAttributesW(wide_name);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      SetLastError(kDirectoryNotSupported);
    } else {
      SetLastError(ERROR_ACCESS_DENIED);
    }
  }
  return handle;
}

// Who a file is: its volume and its number there.
FileId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// An OVERLAPPED that gives a read or write its position.
OVERLAPPED at_position(off_t position) {
  OVERLAPPED overlapped = {};
  overlapped.Offset = static_cast<DWORD>(static_cast<uint64_t>(position) & 0xFFFFFFFF);
  overlapped.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(position) >> 32);
  return overlapped;
}

// The system's own read or write at a position, NtReadFile or NtWriteFile, which ReadFile and
// WriteFile call.
using PositionedCall = NTSTATUS(NTAPI*)(HANDLE file, HANDLE event, PIO_APC_ROUTINE routine,
                                        PVOID context, PIO_STATUS_BLOCK status, PVOID bytes,
                                        ULONG length, PLARGE_INTEGER position, PULONG key);

// The system's call of that name, or nullptr.
PositionedCall positioned_call(const char* name) {
  const HMODULE system = GetModuleHandleW(L"ntdll.dll");
  const FARPROC call = system != nullptr ? GetProcAddress(system, name) : nullptr;
  return reinterpret_cast<PositionedCall>(reinterpret_cast<void (*)()>(call));
}

// Reads or writes at a position through the system's own call, without a completion: ReadFile
// and WriteFile given the position in an OVERLAPPED also queue one, which costs Wine a call to its
// server, more than the read of a small file. True with the count done, also 0 at the end of the
// file; false when the call is missing or failed, which ReadFile or WriteFile then says why.
bool positioned(PositionedCall call, HANDLE handle, void* bytes, DWORD length, off_t position,
                DWORD* done) {
  constexpr NTSTATUS kEndOfFile = static_cast<NTSTATUS>(0xC0000011);
  if (call == nullptr) return false;
  IO_STATUS_BLOCK status = {};
  LARGE_INTEGER at;
  at.QuadPart = position;
  const NTSTATUS result =
      call(handle, nullptr, nullptr, nullptr, &status, bytes, length, &at, nullptr);
  *done = result == 0 ? static_cast<DWORD>(status.Information) : 0;
  return result == 0 || result == kEndOfFile;
}

// 100-nanosecond steps from the start of 1601, where Windows counts its times from, to the
// start of 1970, where a FileStamp counts from.
constexpr int64_t kEpochSteps = 116444736000000000;
constexpr int64_t kStepsPerSecond = 10000000;

FileStamp stamp_of(const FILETIME& time) {
  const int64_t steps = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                             time.dwLowDateTime) -
                        kEpochSteps;
  // Floor division, so that a time before 1970 keeps a fraction from 0 up.
  int64_t seconds = steps / kStepsPerSecond;
  int64_t rest = steps % kStepsPerSecond;
  if (rest < 0) {
    rest += kStepsPerSecond;
    --seconds;
  }
  return FileStamp{seconds, rest * 100};
}

FILETIME file_time_of(const FileStamp& stamp) {
  const uint64_t steps = static_cast<uint64_t>(stamp.seconds * kStepsPerSecond +
                                               stamp.nanoseconds / 100 + kEpochSteps);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(steps & 0xFFFFFFFF);
  time.dwHighDateTime = static_cast<DWORD>(steps >> 32);
  return time;
}

// How long a read waits before it looks again whether a pipe holds bytes, and for a stop key.
constexpr DWORD kPipeLookMilliseconds = 20;

// Whether a value of the environment is set and not empty.
bool set_and_not_empty(const char* value) {
  return value != nullptr && value[0] != '\0';
}

// Whether the character set named by the locale settings is UTF-8, as on Linux: the first of
// LC_ALL, LC_CTYPE and LANG that is set decides, and with none set, as on a Windows system
// that has no such settings, it is UTF-8, which the console is switched to.
bool locale_is_utf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = getenv(name);
    if (!set_and_not_empty(value)) continue;
    const char* dot = strchr(value, '.');
    if (dot == nullptr) return false;
    char codeset[8] = {};
    for (size_t i = 0; i < sizeof codeset - 1 && dot[1 + i] != '\0' && dot[1 + i] != '@'; ++i) {
      codeset[i] = dot[1 + i];
    }
    return _stricmp(codeset, "UTF-8") == 0 || _stricmp(codeset, "utf8") == 0;
  }
  return true;
}

// Opens NUL for every one of standard input, output and error that the program was started
// without, so that its stream works and no file the program opens later takes its place.
void open_standard_descriptors() {
  FILE* const streams[] = {stdin, stdout, stderr};
  const DWORD kinds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd <= 2; ++fd) {
    // A stream started without a handle has none, or one that stands for nothing; its C stream
    // then has no descriptor either, so it is opened anew.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr &&
        reinterpret_cast<intptr_t>(handle) != -2 &&
        (GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR)) {
      continue;
    }
    const int opened = _wopen(L"NUL", _O_RDWR | _O_BINARY);
    if (opened < 0) continue;
    if (opened != fd) {
      _dup2(opened, fd);
      _close(opened);
    }
    _setmode(fd, fd == 0 ? _O_BINARY : _O_TEXT);
    // The C library's stream is tied to its descriptor again: reopening it fails where it has
    // none.
    streams[fd]->_file = fd;
    clearerr(streams[fd]);
    SetStdHandle(kinds[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
  }
}

// Global, as the console's code page is the process's.
UINT saved_output_page;  // the console's output code page before the program, or 0

void restore_output_page() {
  SetConsoleOutputCP(saved_output_page);
}

// Switches a console on standard output to UTF-8, which the program's messages are written in,
// until the program ends.
void use_utf8_console() {
  DWORD mode;
  if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return;
  saved_output_page = GetConsoleOutputCP();
  if (saved_output_page == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  atexit(restore_output_page);
}

// The owner of an open file, in a descriptor to give back with LocalFree; nullptr when the file
// system keeps no owners.
PSID owner_of(HANDLE handle, PSECURITY_DESCRIPTOR* descriptor) {
  PSID owner = nullptr;
  *descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, descriptor) != ERROR_SUCCESS) {
    return nullptr;
  }
  return owner;
}

// The user the program runs as: a TOKEN_USER and the room of its SID.
struct User {
  alignas(TOKEN_USER) unsigned char entry[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
};

// The SID of the user the program runs as, inside user; nullptr when it cannot be told.
PSID current_user(User* user) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD length = 0;
  const bool got = GetTokenInformation(token, TokenUser, user->entry, sizeof user->entry, &length);
  CloseHandle(token);
  return got ? reinterpret_cast<TOKEN_USER*>(user->entry)->User.Sid : nullptr;
}

// Whether the file is owned by the user the program runs as; a file system that keeps no owners
// counts as the user's.
bool owned_by_us(HANDLE file) {
  PSECURITY_DESCRIPTOR file_descriptor;
  const PSID owner = owner_of(file, &file_descriptor);
  if (owner == nullptr) return true;
  User user;
  const PSID us = current_user(&user);
  const bool ours = us != nullptr && EqualSid(owner, us);
  LocalFree(file_descriptor);
  return ours;
}

// Opens the console's screen, where the cells are drawn even when standard output goes
// elsewhere; -1 when the process has no console.
int open_console_screen() {
  HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (screen == INVALID_HANDLE_VALUE) return -1;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(screen, &info)) {
    CloseHandle(screen);
    return -1;
  }
  return number_handle(screen);
}

}  // namespace

int number_handle(HANDLE handle) {
  do {
    for (int i = 0; i < kHandles; ++i) {
      if (slots[i].handle != nullptr) continue;
      slots[i] = Slot{};
      slots[i].handle = handle;
      return kFirstNumber + i;
    }
  } while (free_kept_slot());
  CloseHandle(handle);
  return -1;
}

HANDLE handle_of(int fd) {
  Slot* slot = slot_of(fd);
  return slot != nullptr ? slot->handle : INVALID_HANDLE_VALUE;
}

bool to_utf16(const char* text, wchar_t* out, size_t size) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, static_cast<int>(size)) >
         0;
}

void errno_from_last_error() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED: errno = EACCES; break;
    case ERROR_PRIVILEGE_NOT_HELD: errno = EPERM; break;
    // Another program holds the file without sharing it, or a part of it locked, or mapped.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_DRIVE_LOCKED: errno = EBUSY; break;
    case kDirectoryNotSupported: errno = EISDIR; break;
    case ERROR_DIRECTORY: errno = ENOTDIR; break;
    case ERROR_DIR_NOT_EMPTY: errno = ENOTEMPTY; break;
    case ERROR_NOT_SAME_DEVICE: errno = EXDEV; break;
    case ERROR_NOT_READY: errno = ENODEV; break;
    case ERROR_INVALID_HANDLE: errno = EBADF; break;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK: errno = EINVAL; break;
    case ERROR_WRITE_PROTECT: errno = EROFS; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_FILE_TOO_LARGE: errno = EFBIG; break;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: errno = EPIPE; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_TOO_MANY_OPEN_FILES: errno = EMFILE; break;
    case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
    case ERROR_NO_UNICODE_TRANSLATION: errno = EILSEQ; break;
    case ERROR_CANT_RESOLVE_FILENAME: errno = ELOOP; break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: errno = ENOMEM; break;
    case kReservedNameError: errno = kReservedDeviceName; break;
    default: errno = EIO;
  }
}

const char* platform_reason(int error) {
  // Linux's words, which the manual names, whatever Windows' C library calls them.
  struct Reason {
    int error;
    const char* text;
  };
  static const Reason reasons[] = {
      {EPERM, "Operation not permitted"},
      {ENOENT, "No such file or directory"},
      {EIO, "Input/output error"},
      {EBADF, "Bad file descriptor"},
      {ENOMEM, "Cannot allocate memory"},
      {EACCES, "Permission denied"},
      {kNotBlockDevice, "Block device required"},
      {EBUSY, "Device or resource busy"},
      {EEXIST, "File exists"},
      {EXDEV, "Invalid cross-device link"},
      {ENODEV, "No such device"},
      {ENOTDIR, "Not a directory"},
      {EISDIR, "Is a directory"},
      {EINVAL, "Invalid argument"},
      {EMFILE, "Too many open files"},
      {EFBIG, "File too large"},
      {ENOSPC, "No space left on device"},
      {ESPIPE, "Illegal seek"},
      {EROFS, "Read-only file system"},
      {EPIPE, "Broken pipe"},
      {ENAMETOOLONG, "File name too long"},
      {ENOTEMPTY, "Directory not empty"},
      {EILSEQ, "Invalid or incomplete multibyte or wide character"},
      {ELOOP, "Too many levels of symbolic links"},
      {kReservedDeviceName, "Reserved device name"},
  };
  for (const Reason& reason : reasons) {
    if (reason.error == error) return reason.text;
  }
  return strerror(error);
}

const char platform_name[] = "Windows";

const bool platform_windows = true;

char** platform_arguments(int* argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count > kMaxArguments) {
    if (wide != nullptr) LocalFree(wide);
    return argv;
  }
  size_t used = 0;
  for (int i = 0; i < count; ++i) {
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument_text + used,
                            static_cast<int>(kArgumentBytes - used), nullptr, nullptr);
    if (length <= 0) {
      LocalFree(wide);
      return argv;
    }
    argument_list[i] = argument_text + used;
    used += static_cast<size_t>(length);
  }
  argument_list[count] = nullptr;
  LocalFree(wide);
  *argc = count;
  return argument_list;
}

void platform_init() {
  open_standard_descriptors();
  // Once, before anything is written, however often the tests set the process up. A message
  // goes out at once, as on Linux, also where the C library would keep it until the end.
  static const bool blocks = setvbuf(stdout, output_block, _IOFBF, sizeof output_block) == 0 &&
                             setvbuf(stderr, nullptr, _IONBF, 0) == 0;
  (void)blocks;
  terminal_kind.utf8 = locale_is_utf8();
  // The console is drawn on with its own calls: the program writes no escape sequence on Windows,
  // whatever TERM says.
  terminal_kind.sequences = false;
  terminal_kind.colours = !set_and_not_empty(getenv("NO_COLOR"));
  if (terminal_kind.utf8) use_utf8_console();
  // Opened once, however often the tests set the process up, so that no number is used up.
  static const int console_screen = open_console_screen();
  platform_set_screen(console_screen, terminal_kind);
}

TerminalKind platform_terminal_kind() {
  return terminal_kind;
}

int platform_open_target(const char* name, bool read_only) {
  const int kept = take_kept(name, !read_only, false);
  if (kept >= 0) return kept;
  // Other programs may read and write the file meanwhile, as on Linux; runs of this program wait
  // for each other through the lock.
  const DWORD access = read_only ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const HANDLE handle =
      open_name(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    const int failed = failed_open();
    return failed == kNoSuchFile ? -1 : failed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!disk_file_information(handle, &info)) return refuse_handle(handle, type_error(handle));
  const int fd = numbered(handle);
  if (fd < 0) return fd;
  Slot& slot = *slot_of(fd);
  slot.writable = !read_only;
  slot.known = true;
  slot.id = id_of(info);
  // A name too long to be kept is opened anew each time.
  if (strlen(name) < kKeptName) memcpy(slot.name, name, strlen(name) + 1);
  return fd;
}

int platform_target_error(const char* name, bool read_only) {
  // Opening a file for writing changes nothing that anyone sees on Windows.
  const int fd = platform_open_target(name, read_only);
  if (fd < 0) return errno;
  platform_close(fd);
  return 0;
}

bool platform_same_name(const char* name, size_t length, const char* other) {
  wchar_t wide_name[kWideNameSize];  // the names in UTF-16, 64 KiB each on the stack
  wchar_t wide_other[kWideNameSize];
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name,
                                        static_cast<int>(length), wide_name, kWideNameSize - 1);
  const int other_units =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, other, -1, wide_other, kWideNameSize);
  // A name that is no UTF-8 is compared as its bytes.
  if ((units <= 0 && length > 0) || other_units <= 0) {
    return strlen(other) == length && memcmp(name, other, length) == 0;
  }
  wide_name[units > 0 ? units : 0] = L'\0';
  for (wchar_t* unit : {wide_name, wide_other}) {
    for (; *unit != L'\0'; ++unit) {
      if (*unit == L'/') *unit = L'\\';
    }
  }
  // The other's count holds its NUL; the file system's comparison is by code units, as this is.
  return CompareStringOrdinal(wide_name, units, wide_other, other_units - 1, TRUE) == CSTR_EQUAL;
}

bool platform_name_id(const char* name, FileId* id) {
  // A target kept, or opened and kept now, tells without a visit to the volume the next time.
  int fd = keeping ? take_kept(name, false, true) : -1;
  if (fd < 0 && keeping) fd = platform_open_target(name, true);
  if (fd >= 0) {
    *id = slot_of(fd)->id;
    platform_close(fd);
    return true;
  }
  // Opened for its attributes alone, which takes nothing from the file's other users.
  const HANDLE handle =
      open_name(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = disk_file_information(handle, &info);
  CloseHandle(handle);
  if (known) *id = id_of(info);
  return known;
}

bool platform_file_status(int fd, FileStamp* stamp, FileId* id) {
  Slot* slot = slot_of(fd);
  if (slot == nullptr) return false;
  if (!slot->known) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!disk_file_information(slot->handle, &info)) return false;
    slot->known = true;
    slot->id = id_of(info);
  }
  // The time alone comes without a visit to the volume.
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(slot->handle, FileBasicInfo, &basic, sizeof basic)) {
    errno_from_last_error();
    return false;
  }
  *stamp = stamp_of(FILETIME{static_cast<DWORD>(basic.LastWriteTime.QuadPart & 0xFFFFFFFF),
                             static_cast<DWORD>(basic.LastWriteTime.QuadPart >> 32)});
  *id = slot->id;
  return true;
}

LockState platform_lock(int fd, bool shared, bool wait) {
  // A waiting lock call would outlast a stop key; the wait tries again and again instead, and
  // looks for a stop in between.
  const DWORD flags = (shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK) | LOCKFILE_FAIL_IMMEDIATELY;
  for (;;) {
    OVERLAPPED where = lock_byte();
    if (LockFileEx(handle_of(fd), flags, 0, 1, 0, &where)) {
      slot_of(fd)->locked = true;
      return LockState::held;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return LockState::unsupported;
    if (!wait || platform_stop_signal() != 0) return LockState::busy;
    Sleep(kLockRetryMilliseconds);
  }
}

void platform_unlock(int fd) {
  OVERLAPPED where = lock_byte();
  if (UnlockFileEx(handle_of(fd), 0, 1, 0, &where)) slot_of(fd)->locked = false;
}

ssize_t platform_read_at(int fd, off_t position, uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const off_t at = position + static_cast<off_t>(done);
    size_t asked = length - done;
    DWORD got = 0;
    DWORD chunk = 0;
    const bool read = seam_call(FileCall::read, fd, at, &asked, [&] {
      static const PositionedCall system_read = positioned_call("NtReadFile");
      OVERLAPPED where = at_position(at);
      chunk = asked < 0x40000000 ? static_cast<DWORD>(asked) : 0x40000000;
      if (positioned(system_read, handle_of(fd), bytes + done, chunk, at, &got)) return true;
      if (ReadFile(handle_of(fd), bytes + done, chunk, &got, &where)) return true;
      // A read from the end of the file on reports the end as an error.
      if (GetLastError() == ERROR_HANDLE_EOF) return true;
      errno_from_last_error();
      return false;
    });
    if (!read) return -1;
    done += got;
    // A disk file gives fewer bytes than asked only at its end: no call is needed to find it.
    if (got < chunk) break;
  }
  return static_cast<ssize_t>(done);
}

size_t platform_write_at(int fd, off_t position, const uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const off_t at = position + static_cast<off_t>(done);
    size_t asked = length - done;
    DWORD put = 0;
    const bool written = seam_call(FileCall::write, fd, at, &asked, [&] {
      static const PositionedCall system_write = positioned_call("NtWriteFile");
      OVERLAPPED where = at_position(at);
      const DWORD chunk = asked < 0x40000000 ? static_cast<DWORD>(asked) : 0x40000000;
      // The system's call takes the bytes as its own type, which it only reads.
      if (positioned(system_write, handle_of(fd), const_cast<uint8_t*>(bytes + done), chunk, at,
                     &put)) {
        return true;
      }
      if (WriteFile(handle_of(fd), bytes + done, chunk, &put, &where)) return true;
      errno_from_last_error();
      return false;
    });
    if (!written || put == 0) break;
    done += put;
  }
  return done;
}

void platform_start_writeback(int, off_t, off_t) {
  // Windows writes a file's cached bytes behind by itself and has no call to start it early.
}

bool platform_starts_writeback() {
  return false;
}

bool platform_next_data(int fd, off_t position, off_t* start, off_t* end) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_of(fd), &size)) return false;
  if (position >= size.QuadPart) {
    *start = *end = position;
    return true;
  }
  // The first range that the file system gives room on disk, from position to the end; a file
  // that is not sparse has one, the whole of it.
  FILE_ALLOCATED_RANGE_BUFFER asked = {};
  asked.FileOffset.QuadPart = position;
  asked.Length.QuadPart = size.QuadPart - position;
  FILE_ALLOCATED_RANGE_BUFFER found = {};
  DWORD got = 0;
  size_t none = 0;
  const bool told = seam_call(FileCall::holes, fd, position, &none, [&] {
    if (DeviceIoControl(handle_of(fd), FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked, &found,
                        sizeof found, &got, nullptr) ||
        GetLastError() == ERROR_MORE_DATA) {
      return true;
    }
    errno_from_last_error();
    return false;
  });
  if (!told) return false;
  if (got < sizeof found) {
    *start = *end = size.QuadPart;
    return true;
  }
  *start = std::max<off_t>(position, found.FileOffset.QuadPart);
  *end = std::min<off_t>(size.QuadPart, found.FileOffset.QuadPart + found.Length.QuadPart);
  return true;
}

off_t platform_file_size(int fd) {
  LARGE_INTEGER size;
  size_t none = 0;
  const bool known = seam_call(FileCall::size, fd, 0, &none, [&] {
    if (GetFileSizeEx(handle_of(fd), &size)) return true;
    errno_from_last_error();
    return false;
  });
  return known ? size.QuadPart : -1;
}

bool platform_reaches(int fd, off_t end) {
  Slot* slot = slot_of(fd);
  if (slot == nullptr) return false;
  // The largest file a FAT volume holds is 4 GiB less a byte; NTFS's, with its usual clusters of
  // 4 KiB, 16 TiB less 64 KiB, which the other file systems reach too. The volume is asked once.
  if (slot->largest == 0) {
    wchar_t system_name[MAX_PATH + 1];
    const bool fat = GetVolumeInformationByHandleW(slot->handle, nullptr, 0, nullptr, nullptr,
                                                   nullptr, system_name, MAX_PATH + 1) &&
                     wcsncmp(system_name, L"FAT", 3) == 0;
    slot->largest = fat ? off_t{0xFFFFFFFF} : (off_t{1} << 44) - 0x10000;
  }
  return end >= 0 && end <= slot->largest;
}

bool platform_truncate(int fd, off_t size) {
  FILE_END_OF_FILE_INFO end = {};
  end.EndOfFile.QuadPart = size;
  if (SetFileInformationByHandle(handle_of(fd), FileEndOfFileInfo, &end, sizeof end)) return true;
  errno_from_last_error();
  return false;
}

bool platform_sync(int fd) {
  size_t none = 0;
  return seam_call(FileCall::sync, fd, 0, &none, [&] {
    const HANDLE handle = handle_of(fd);
    // A pipe or a console keeps nothing to wait for.
    if (GetFileType(handle) != FILE_TYPE_DISK || FlushFileBuffers(handle)) return true;
    errno_from_last_error();
    return false;
  });
}

bool platform_sync_data(int fd) {
  // Windows has no flush of the bytes alone: the whole flush it is.
  return platform_sync(fd);
}

bool platform_set_stamp(int fd, const FileStamp* stamp) {
  size_t none = 0;
  return seam_call(FileCall::set_stamp, fd, 0, &none, [&] {
    const FILETIME time = file_time_of(*stamp);
    if (SetFileTime(handle_of(fd), nullptr, nullptr, &time)) return true;
    errno_from_last_error();
    return false;
  });
}

void platform_close(int fd) {
  Slot* slot = slot_of(fd);
  if (slot == nullptr) return;
  if (keeping && slot->name[0] != '\0') {
    keep_slot(*slot);
  } else {
    free_slot(*slot);
  }
}

void platform_keep_targets(bool keep) {
  keeping = keep;
  if (!keep) {
    while (free_kept_slot()) {
    }
  }
}

int platform_open_own_file(const char* name, Stranger* stranger) {
  *stranger = Stranger::none;
  // A symbolic link or junction is opened itself, not followed, so that it can be refused.
  const HANDLE handle = open_name(name, GENERIC_READ | READ_CONTROL,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return failed_open();
  BY_HANDLE_FILE_INFORMATION info;
  const bool disk =
      GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info);
  if (disk && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *stranger = Stranger::symbolic_link;
    return refuse_handle(handle, ELOOP);
  }
  if (!disk || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *stranger = Stranger::not_regular;
    return refuse_handle(handle, type_error(handle));
  }
  if (info.nNumberOfLinks > 1) *stranger = Stranger::linked;
  if (*stranger == Stranger::none && !owned_by_us(handle)) {
    *stranger = Stranger::other_owner;
  }
  if (*stranger != Stranger::none) return refuse_handle(handle, EPERM);
  return numbered(handle);
}

int platform_create_own_file(const char* name) {
  wchar_t wide_name[kWideNameSize];  // the name in UTF-16, 64 KiB on the stack
  if (!wide_name_of(name, wide_name)) return -1;
  // Only its owner may read and write it: an access list that inherits nothing, with one entry,
  // all access for the user the program runs as.
  User user;
  const PSID us = current_user(&user);
  alignas(ACL) unsigned char list[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
  SECURITY_DESCRIPTOR owner_only;
  if (us == nullptr || !InitializeAcl(reinterpret_cast<ACL*>(list), sizeof list, ACL_REVISION) ||
      !AddAccessAllowedAce(reinterpret_cast<ACL*>(list), ACL_REVISION, FILE_ALL_ACCESS, us) ||
      !InitializeSecurityDescriptor(&owner_only, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&owner_only, TRUE, reinterpret_cast<ACL*>(list), FALSE) ||
      !SetSecurityDescriptorControl(&owner_only, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    errno_from_last_error();
    return -1;
  }
  SECURITY_ATTRIBUTES security = {sizeof security, &owner_only, FALSE};
  // Others may read it, and it may be renamed or removed while open, as the undo files are. A
  // symbolic link of the name is not followed: the name counts as taken.
  const HANDLE handle = CreateFileW(wide_name, GENERIC_READ | GENERIC_WRITE | WRITE_DAC,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, &security, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      errno = EEXIST;
      return kFileExists;
    }
    return failed_open();
  }
  return numbered(handle);
}

void platform_share_like(int fd, int like_fd) {
  // The file takes the like file's access list as a list of its own that inherits nothing from
  // the folder, the entries the like file inherited among them: so it grants no one more than the
  // like file does, even where the like file's own list keeps out some the folder lets in. Where
  // the list cannot be read or given, the file keeps its owner's only.
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle_of(like_fd), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                      nullptr, &access, nullptr, &descriptor) != ERROR_SUCCESS) {
    return;
  }
  // An access list is at most 64 KiB long, by its size's type.
  alignas(ACL) unsigned char own[1 << 16];
  PACL list = nullptr;  // no list: everybody may do everything, as with the like file
  if (access != nullptr) {
    memcpy(own, access, access->AclSize);
    list = reinterpret_cast<PACL>(own);
    for (DWORD i = 0; i < list->AceCount; ++i) {
      ACE_HEADER* entry = nullptr;
      if (GetAce(list, i, reinterpret_cast<void**>(&entry))) entry->AceFlags &= ~INHERITED_ACE;
    }
  }
  // Given as it is, without the entries that SetSecurityInfo would add from the folder.
  SECURITY_DESCRIPTOR own_descriptor;
  if (InitializeSecurityDescriptor(&own_descriptor, SECURITY_DESCRIPTOR_REVISION) &&
      SetSecurityDescriptorDacl(&own_descriptor, TRUE, list, FALSE) &&
      SetSecurityDescriptorControl(&own_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    SetKernelObjectSecurity(handle_of(fd), DACL_SECURITY_INFORMATION, &own_descriptor);
  }
  LocalFree(descriptor);
}

bool platform_rename(const char* from, const char* to) {
  free_kept_name(to);
  size_t none = 0;
  return seam_call(FileCall::rename, -1, 0, &none, [&] {
    wchar_t wide_name[kWideNameSize];  // the names in UTF-16, 64 KiB each on the stack
    wchar_t wide_other[kWideNameSize];
    if (!wide_name_of(from, wide_name) || !wide_name_of(to, wide_other)) return false;
    if (MoveFileExW(wide_name, wide_other, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    errno_from_last_error();
    return false;
  });
}

bool platform_remove(const char* name) {
  free_kept_name(name);
  wchar_t wide_name[kWideNameSize];  // the name in UTF-16, 64 KiB on the stack
  if (!wide_name_of(name, wide_name)) return false;
  if (DeleteFileW(wide_name)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
  errno_from_last_error();
  return false;
}

size_t platform_folder_length(const char* name) {
  size_t length = 0;
  for (size_t i = 0; name[i] != '\0'; ++i) {
    if (name[i] == '/' || name[i] == '\\' || name[i] == ':') length = i + 1;
  }
  return length;
}

int platform_open_folder(const char* name) {
  wchar_t wide_name[kWideNameSize];  // the name in UTF-16, 64 KiB on the stack
  // The folder is the part of the name before its last slash or backslash: "." without one, the
  // root for a name directly under it.
  if (!wide_name_of(name, wide_name)) return -1;
  wchar_t* end = wcsrchr(wide_name, L'\\');
  wchar_t* slash = wcsrchr(wide_name, L'/');
  if (slash != nullptr && (end == nullptr || slash > end)) end = slash;
  if (end == nullptr) {
    wcscpy(wide_name, L".");
  } else {
    end[end == wide_name || end[-1] == L':' ? 1 : 0] = L'\0';
  }
  // A folder opens only with backup semantics; its flush needs write access.
  const HANDLE folder = CreateFileW(wide_name, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    const int failed = failed_open();
    return failed == kNoSuchFile ? -1 : failed;
  }
  return numbered(folder);
}

bool platform_binary_output() {
  // A console; the C library's test would count the NUL device as one too.
  DWORD mode;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return false;
  fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
  return true;
}

int platform_open_command_file(const char* name) {
  const HANDLE handle =
      open_name(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    (void)failed_open();
    return -1;
  }
  const int fd = numbered(handle);
  return fd >= 0 ? fd : -1;
}

ssize_t platform_read_stream(int fd, uint8_t* bytes, size_t length) {
  const HANDLE handle = handle_of(fd);
  // A read from a pipe that holds nothing waits until a writer gives more, which would outlast a
  // stop key: the wait looks again and again whether the pipe holds bytes, and for a stop in
  // between.
  for (;;) {
    if (platform_stop_signal() != 0) {
      errno = EINTR;
      return -1;
    }
    DWORD available = 0;
    if (GetFileType(handle) != FILE_TYPE_PIPE ||
        !PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) || available > 0) {
      break;
    }
    Sleep(kPipeLookMilliseconds);
  }
  const DWORD chunk = length < 0x40000000 ? static_cast<DWORD>(length) : 0x40000000;
  DWORD got = 0;
  if (ReadFile(handle, bytes, chunk, &got, nullptr)) return static_cast<ssize_t>(got);
  // A pipe whose writer is gone, like a file, has come to its end.
  const DWORD error = GetLastError();
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
  errno_from_last_error();
  return -1;
}

int platform_open_unnamed_file(char* folder, size_t size) {
  wchar_t wide_name[kWideNameSize];  // the name in UTF-16, 64 KiB on the stack
  wchar_t wide_folder[MAX_PATH + 1];
  folder[0] = '\0';
  const DWORD length = GetTempPathW(MAX_PATH + 1, wide_folder);
  if (length == 0) {
    errno_from_last_error();
    return -1;
  }
  // The folder as the messages show it, without the separator at its end.
  if (length > 3 && wide_folder[length - 1] == L'\\') wide_folder[length - 1] = L'\0';
  WideCharToMultiByte(CP_UTF8, 0, wide_folder, -1, folder, static_cast<int>(size), nullptr,
                      nullptr);
  if (GetTempFileNameW(wide_folder, L"tvk", 0, wide_name) == 0) {
    errno_from_last_error();
    return -1;
  }
  // It goes away when it is closed, whatever ends the program.
  const HANDLE handle = CreateFileW(wide_name, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno_from_last_error();
    DeleteFileW(wide_name);
    return -1;
  }
  const int fd = numbered(handle);
  if (fd < 0) DeleteFileW(wide_name);
  return fd >= 0 ? fd : -1;
}

bool platform_owns_file(int fd) {
  return owned_by_us(handle_of(fd));
}

#ifdef TAVLEK_FAULT_SEAM
uint64_t platform_file_number(int fd) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle_of(fd), &info)) return 0;
  return (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

bool platform_cut_in_half(int fd) {
  LARGE_INTEGER size;
  FILE_END_OF_FILE_INFO end = {};
  if (!GetFileSizeEx(handle_of(fd), &size)) return false;
  end.EndOfFile.QuadPart = size.QuadPart / 2;
  return SetFileInformationByHandle(handle_of(fd), FileEndOfFileInfo, &end, sizeof end) != 0;
}
#endif
