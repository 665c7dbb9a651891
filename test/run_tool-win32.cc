// The tests' support on Windows: the environment of the programs a test starts, running the
// built program as a child process with pipes, temporary folders and files' times.
// windows.h first: the other system headers build on it.
#include <windows.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "test/support.h"

namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return L"";
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                      length);
  return result;
}

// Sets a variable of the process's environment, which the programs it starts inherit; an empty
// value stays set, as on Linux.
void set_variable(const char* name, const char* value) {
  SetEnvironmentVariableW(wide(name).c_str(), value != nullptr ? wide(value).c_str() : nullptr);
}

// The environment every test starts programs in, as on Linux.
[[maybe_unused]] const bool kEnvironmentFixed = [] {
  set_variable("LC_ALL", "C.UTF-8");
  set_variable("TERM", "xterm");
  set_variable("NO_COLOR", nullptr);
  set_variable("TAVLEK_EXIT", nullptr);
  return true;
}();

// One argument as the command line quotes it, so that the program's parsing of the line gives it
// back: in double quotes, backslashes doubled before a double quote and at the end.
std::wstring quoted(const std::wstring& argument) {
  std::wstring line = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  return line + L"\"";
}

// The processes started and not yet waited for, by their id.
std::map<pid_t, HANDLE> started;

// Reads a pipe to its end into the text.
void read_all(int fd, std::string* text) {
  const HANDLE pipe = reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text->append(buffer, got);
  CloseHandle(pipe);
}

// A pipe whose one end the child inherits; our end is returned as a number.
HANDLE make_pipe(bool child_reads, int* ours) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) abort();
  HANDLE our_end = child_reads ? write_end : read_end;
  SetHandleInformation(our_end, HANDLE_FLAG_INHERIT, 0);
  *ours = static_cast<int>(reinterpret_cast<intptr_t>(our_end));
  return child_reads ? read_end : write_end;
}

struct timespec timespec_of(const FILETIME& time) {
  const int64_t steps = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                             time.dwLowDateTime) -
                        116444736000000000;
  return {static_cast<time_t>(steps / 10000000), static_cast<long>(steps % 10000000 * 100)};
}

FILETIME file_time_of(const struct timespec& time) {
  const uint64_t steps = static_cast<uint64_t>(time.tv_sec) * 10000000 +
                         static_cast<uint64_t>(time.tv_nsec / 100) + 116444736000000000;
  return {static_cast<DWORD>(steps & 0xFFFFFFFF), static_cast<DWORD>(steps >> 32)};
}

// A file's basic information: its times, among them the change time.
FILE_BASIC_INFO basic_information(const std::string& path) {
  FILE_BASIC_INFO info = {};
  HANDLE file = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
  if (file == INVALID_HANDLE_VALUE) return info;
  EXPECT_TRUE(GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info)) << path;
  CloseHandle(file);
  return info;
}

struct timespec timespec_of(const LARGE_INTEGER& time) {
  FILETIME file_time = {static_cast<DWORD>(time.QuadPart & 0xFFFFFFFF),
                        static_cast<DWORD>(static_cast<uint64_t>(time.QuadPart) >> 32)};
  return timespec_of(file_time);
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
  wchar_t old[32768];
  const DWORD length = GetEnvironmentVariableW(wide(name).c_str(), old, 32768);
  was_set_ = length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  if (was_set_) {
    old_value_.resize(static_cast<size_t>(length) * 3);
    const int n = WideCharToMultiByte(CP_UTF8, 0, old, static_cast<int>(length), old_value_.data(),
                                      static_cast<int>(old_value_.size()), nullptr, nullptr);
    old_value_.resize(static_cast<size_t>(n));
  }
  set_variable(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
  set_variable(name_.c_str(), was_set_ ? old_value_.c_str() : nullptr);
}

Child start_tool(const std::vector<std::string>& arguments, const std::string& program) {
  Child child;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = make_pipe(true, &child.in);
  startup.hStdOutput = make_pipe(false, &child.out);
  startup.hStdError = make_pipe(false, &child.err);
  std::wstring line = quoted(wide(program));
  for (const std::string& a : arguments) line += L" " + quoted(wide(a));
  PROCESS_INFORMATION process;
  // Without a console, as a program started in a new session on Linux has no controlling
  // terminal.
  const BOOL created = CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr, TRUE,
                                      DETACHED_PROCESS, nullptr, nullptr, &startup, &process);
  for (HANDLE end : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) CloseHandle(end);
  if (!created) {
    ADD_FAILURE() << program << " cannot be started: error " << GetLastError();
    child.pid = -1;
    return child;
  }
  CloseHandle(process.hThread);
  child.pid = static_cast<pid_t>(process.dwProcessId);
  started[child.pid] = process.hProcess;
  return child;
}

ToolResult finish_tool(const Child& child, const std::string& input) {
  ToolResult result = {0, "", ""};
  std::thread out(read_all, child.out, &result.out);
  std::thread err(read_all, child.err, &result.err);
  const HANDLE in = reinterpret_cast<HANDLE>(static_cast<intptr_t>(child.in));
  DWORD written = 0;
  if (!input.empty())
    WriteFile(in, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  CloseHandle(in);
  out.join();
  err.join();
  if (child.pid < 0) {
    result.status = 127;
    return result;
  }
  const HANDLE process = started[child.pid];
  started.erase(child.pid);
  WaitForSingleObject(process, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process, &status);
  CloseHandle(process);
  // The whole number, which Windows keeps: the program's own statuses are 0 to 255.
  result.status = static_cast<int>(status);
  return result;
}

ToolResult run_under(const std::string& wrapper, std::vector<std::string>,
                     const std::vector<std::string>&, const std::string&) {
  ADD_FAILURE() << "Windows has no " << wrapper;
  return {127, "", ""};
}

std::string native_text(const std::string& text) {
  return replace_all(text, "\n", "\r\n");
}

TempDir::TempDir(const std::string& parent) {
  // The parent of the Linux tests, /tmp, stands for the system's folder of temporary files.
  wchar_t temporary[MAX_PATH + 1];
  std::wstring base = parent == "/tmp" && GetTempPathW(MAX_PATH + 1, temporary) > 0
                          ? std::wstring(temporary)
                          : wide(parent) + L"\\";
  for (unsigned attempt = GetTickCount();; ++attempt) {
    const std::wstring name = base + L"tavlek-test-" + std::to_wstring(attempt);
    if (CreateDirectoryW(name.c_str(), nullptr)) {
      const int length =
          WideCharToMultiByte(CP_UTF8, 0, name.c_str(), -1, nullptr, 0, nullptr, nullptr);
      path_.resize(static_cast<size_t>(length));
      WideCharToMultiByte(CP_UTF8, 0, name.c_str(), -1, path_.data(), length, nullptr, nullptr);
      path_.resize(static_cast<size_t>(length - 1));
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) abort();
  }
}

struct timespec modified(const std::string& path) {
  return timespec_of(basic_information(path).LastWriteTime);
}

void set_old_stamp(const std::string& path) {
  HANDLE file = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  const FILETIME accessed = file_time_of({1000000000, 123456700});
  const FILETIME written = file_time_of(kOldStamp);
  EXPECT_TRUE(SetFileTime(file, nullptr, &accessed, &written));
  CloseHandle(file);
}

bool has_old_stamp(const std::string& path) {
  // Windows keeps a time to its 100 ns.
  const struct timespec stamp = modified(path);
  return stamp.tv_sec == kOldStamp.tv_sec && stamp.tv_nsec == kOldStamp.tv_nsec / 100 * 100;
}

Stamps stamps(const std::string& path) {
  const FILE_BASIC_INFO info = basic_information(path);
  return {timespec_of(info.LastWriteTime), timespec_of(info.ChangeTime)};
}

void age(const std::string& path) {
  set_old_stamp(path);
  Sleep(20);
}
