// The file calls on Windows: sharing and the lock, reads and writes at offsets past 4 GiB, the
// last-write time to its 100 ns, the undo file's rename, and names in UTF-16.
// windows.h first: the other system headers build on it.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/win32.h"
#include "test/support.h"

namespace {

std::wstring wide(const std::string& text) {
  std::wstring result(text.size() + 1, L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(),
                                         static_cast<int>(result.size()));
  result.resize(length > 0 ? static_cast<size_t>(length - 1) : 0);
  return result;
}

// Opens a file as another program would, with the access and sharing given.
HANDLE open_as_another(const std::string& path, DWORD access, DWORD sharing) {
  return CreateFileW(wide(path).c_str(), access, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(WindowsFiles, ReadersShareATargetAndItsLockKeepsOnlyOtherRunsOut) {
  TempDir dir;
  const std::string path = dir.write("t", "abc");
  const int fd = platform_open_target(path.c_str(), false);
  ASSERT_GE(fd, 3);
  ASSERT_EQ(platform_lock(fd, false, false), LockState::held);
  // Another program reads every byte, the lock notwithstanding.
  HANDLE reader = open_as_another(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  char bytes[4] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(reader, bytes, 3, &got, nullptr));
  EXPECT_EQ(std::string(bytes, got), "abc");
  CloseHandle(reader);
  // A second run opens the file too, and finds the lock taken until the first gives it up.
  const int second = platform_open_target(path.c_str(), false);
  ASSERT_GE(second, 3);
  EXPECT_NE(second, fd);
  EXPECT_EQ(platform_lock(second, false, false), LockState::busy);
  platform_unlock(fd);
  EXPECT_EQ(platform_lock(second, false, false), LockState::held);
  platform_close(second);
  platform_close(fd);
}

TEST(WindowsFiles, RunsThatOnlyReadShareTheLock) {
  TempDir dir;
  const std::string path = dir.write("t", "abc");
  const int first = platform_open_target(path.c_str(), true);
  const int second = platform_open_target(path.c_str(), true);
  const int writer = platform_open_target(path.c_str(), false);
  ASSERT_GE(first, 3);
  ASSERT_GE(second, 3);
  ASSERT_GE(writer, 3);
  EXPECT_EQ(platform_lock(first, true, false), LockState::held);
  EXPECT_EQ(platform_lock(second, true, false), LockState::held);
  EXPECT_EQ(platform_lock(writer, false, false), LockState::busy);
  // A read-only target takes no write.
  const uint8_t byte = 'x';
  EXPECT_EQ(platform_write_at(first, 0, &byte, 1), 0u);
  platform_unlock(first);
  platform_unlock(second);
  EXPECT_EQ(platform_lock(writer, false, false), LockState::held);
  EXPECT_EQ(platform_lock(first, true, false), LockState::busy);
  for (int fd : {first, second, writer}) platform_close(fd);
  EXPECT_EQ(read_file(path), "abc");
}

TEST(WindowsFiles, OnlyExistingDiskFilesAreTargets) {
  TempDir dir;
  const std::string file = dir.write("file", "x");
  CreateDirectoryW(wide(dir.path() + "/folder").c_str(), nullptr);
  struct Case {
    const char* name;
    std::string path;
    int target;          // what platform_open_target gives: -1, or 0 for a number
    int existing;        // what platform_open_own_file gives
    const char* reason;  // the reason a message gives for the target that was refused
  };
  const Case cases[] = {
      {"a file", file, 0, 0, nullptr},
      {"a folder", dir.path() + "/folder", -1, -1, "Is a directory"},
      {"a missing name", dir.path() + "/missing", -1, kNoSuchFile, "No such file or directory"},
      {"in a missing folder", dir.path() + "/missing/x", -1, kNoSuchFile,
       "No such file or directory"},
      {"the null device", "NUL", -1, -1, "Reserved device name"},
      {"a pipe", "\\\\.\\pipe\\tavlek-test-none", -1, kNoSuchFile, "No such file or directory"},
      {"a name that is no UTF-8", dir.path() + "/caf\xe9.bin", -1, -1,
       "Invalid or incomplete multibyte or wide character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    const int target = platform_open_target(c.path.c_str(), false);
    const int reason = errno;
    Stranger stranger;
    const int existing = platform_open_own_file(c.path.c_str(), &stranger);
    EXPECT_EQ(target >= 3 ? 0 : target, c.target);
    EXPECT_EQ(existing >= 3 ? 0 : existing, c.existing);
    if (c.reason != nullptr) {
      EXPECT_STREQ(platform_reason(reason), c.reason);
    }
    if (target >= 3) platform_close(target);
    if (existing >= 3) platform_close(existing);
  }
}

// The system's errors in Linux's words, as the manual names them, not in those of Windows' own C
// library ("Resource device", "Filename too long").
TEST(WindowsFiles, TheSystemsErrorsGiveLinuxsReasons) {
  struct Case {
    DWORD error;
    const char* reason;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, "No such file or directory"},
      {ERROR_PATH_NOT_FOUND, "No such file or directory"},
      {ERROR_ACCESS_DENIED, "Permission denied"},
      {ERROR_SHARING_VIOLATION, "Device or resource busy"},
      {ERROR_LOCK_VIOLATION, "Device or resource busy"},
      {ERROR_USER_MAPPED_FILE, "Device or resource busy"},
      {336, "Is a directory"},  // ERROR_DIRECTORY_NOT_SUPPORTED
      {ERROR_DIRECTORY, "Not a directory"},
      {ERROR_WRITE_PROTECT, "Read-only file system"},
      {ERROR_DISK_FULL, "No space left on device"},
      {ERROR_HANDLE_DISK_FULL, "No space left on device"},
      {ERROR_FILE_TOO_LARGE, "File too large"},
      {ERROR_FILENAME_EXCED_RANGE, "File name too long"},
      {ERROR_NO_UNICODE_TRANSLATION, "Invalid or incomplete multibyte or wide character"},
      {ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
      {ERROR_NOT_READY, "No such device"},
      {ERROR_BROKEN_PIPE, "Broken pipe"},
      {ERROR_NOT_ENOUGH_MEMORY, "Cannot allocate memory"},
      {ERROR_CRC, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    SetLastError(c.error);
    errno_from_last_error();
    EXPECT_STREQ(platform_reason(errno), c.reason);
  }
}

// A name that Windows keeps for a device in every folder opens the device, whose read may wait for
// ever, as a serial port's does: it is refused, with or without an extension, before any open.
TEST(WindowsFiles, ReservedDeviceNamesAreRefusedUnopened) {
  TempDir dir;
  const std::string in = dir.path() + "/";
  const std::string refused[] = {"NUL",
                                 "nul",
                                 "CON",
                                 "Aux",
                                 "PRN",
                                 "COM1",
                                 "com9",
                                 "LPT1",
                                 "lpt9",
                                 "aux.txt",
                                 "Con.tar.gz",
                                 "NUL .bin",
                                 "COM1:",
                                 "c:nul",
                                 in + "nul",
                                 in + "lpt3.log",
                                 dir.path() + "\\prn"};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    errno = 0;
    EXPECT_EQ(platform_open_target(name.c_str(), true), -1);
    EXPECT_STREQ(platform_reason(errno), "Reserved device name");
    FileId id;
    EXPECT_FALSE(platform_name_id(name.c_str(), &id));
    errno = 0;
    EXPECT_EQ(platform_open_command_file(name.c_str()), -1);
    EXPECT_STREQ(platform_reason(errno), "Reserved device name");
  }
  // Names that only look like them are files.
  for (const char* name : {"console", "nul_", "auxiliary.txt", "COM10", "LPT", "xnul", "con-x"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.write(name, "x");
    const int fd = platform_open_target(path.c_str(), true);
    EXPECT_GE(fd, 3);
    if (fd >= 3) platform_close(fd);
    const int list = platform_open_command_file(path.c_str());
    EXPECT_GE(list, 3);
    if (list >= 3) platform_close(list);
  }
}

// A file that another program holds without sharing it is busy.
TEST(WindowsFiles, AFileHeldWithoutSharingIsBusy) {
  TempDir dir;
  const std::string path = dir.write("t", "abc");
  HANDLE holder = open_as_another(path, GENERIC_READ, 0);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  errno = 0;
  EXPECT_EQ(platform_open_target(path.c_str(), false), -1);
  EXPECT_STREQ(platform_reason(errno), "Device or resource busy");
  CloseHandle(holder);
  const int fd = platform_open_target(path.c_str(), false);
  EXPECT_GE(fd, 3);
  platform_close(fd);
}

TEST(WindowsFiles, ReadsAndWritesGoAtOffsetsPastFourGibibytes) {
  TempDir dir;
  const std::string path = dir.write("t", "head");
  const int fd = platform_open_target(path.c_str(), false);
  ASSERT_GE(fd, 3);
  const off_t distant = (off_t{5} << 30) + 7;
  const uint8_t tail[] = {'t', 'a', 'i', 'l'};
  EXPECT_EQ(platform_write_at(fd, distant, tail, 4), 4u);
  EXPECT_EQ(platform_file_size(fd), distant + 4);
  uint8_t back[8] = {};
  // Up to the end of the file, then nothing.
  EXPECT_EQ(platform_read_at(fd, distant + 1, back, sizeof back), 3);
  EXPECT_EQ(std::string(back, back + 3), "ail");
  EXPECT_EQ(platform_read_at(fd, distant + 4, back, sizeof back), 0);
  EXPECT_EQ(platform_read_at(fd, 0, back, 4), 4);
  EXPECT_EQ(std::string(back, back + 4), "head");
  EXPECT_TRUE(platform_truncate(fd, 2));
  EXPECT_EQ(platform_file_size(fd), 2);
  EXPECT_TRUE(platform_sync(fd));
  platform_close(fd);
  EXPECT_EQ(read_file(path), "he");
}

TEST(WindowsFiles, TheStampIsTheLastWriteTimeToIts100Nanoseconds) {
  TempDir dir;
  const std::string path = dir.write("t", "x");
  const int fd = platform_open_target(path.c_str(), false);
  ASSERT_GE(fd, 3);
  const FileStamp stamps[] = {{1000000000, 987654300}, {0, 0}, {-1, 999999900}, {4102444800, 100}};
  for (const FileStamp& stamp : stamps) {
    SCOPED_TRACE(stamp.seconds);
    ASSERT_TRUE(platform_set_stamp(fd, &stamp));
    FileStamp read = {};
    FileId id = {};
    ASSERT_TRUE(platform_file_status(fd, &read, &id));
    EXPECT_EQ(read.seconds, stamp.seconds);
    EXPECT_EQ(read.nanoseconds, stamp.nanoseconds);
  }
  // A finer time is kept to its 100 ns; the time is the one the file's name shows too.
  const FileStamp fine = {1000000000, 987654321};
  ASSERT_TRUE(platform_set_stamp(fd, &fine));
  platform_close(fd);
  const struct timespec seen = modified(path);
  EXPECT_EQ(seen.tv_sec, 1000000000);
  EXPECT_EQ(seen.tv_nsec, 987654300);
}

TEST(WindowsFiles, TheSameFileHasTheSameIdUnderEveryHandle) {
  TempDir dir;
  const std::string a = dir.write("a", "1");
  const std::string b = dir.write("b", "2");
  const int first = platform_open_target(a.c_str(), false);
  Stranger stranger;
  const int again = platform_open_own_file(a.c_str(), &stranger);
  const int other = platform_open_target(b.c_str(), false);
  FileStamp stamp;
  FileId ids[3];
  ASSERT_TRUE(platform_file_status(first, &stamp, &ids[0]));
  ASSERT_TRUE(platform_file_status(again, &stamp, &ids[1]));
  ASSERT_TRUE(platform_file_status(other, &stamp, &ids[2]));
  EXPECT_EQ(ids[0].device, ids[1].device);
  EXPECT_EQ(ids[0].inode, ids[1].inode);
  EXPECT_NE(ids[0].inode, ids[2].inode);
  // The name tells the same as the open file.
  FileId by_name;
  ASSERT_TRUE(platform_name_id(a.c_str(), &by_name));
  EXPECT_EQ(by_name.device, ids[0].device);
  EXPECT_EQ(by_name.inode, ids[0].inode);
  EXPECT_FALSE(platform_name_id(dir.path().c_str(), &by_name)) << "a folder";
  EXPECT_FALSE(platform_name_id((dir.path() + "/missing").c_str(), &by_name));
  for (int fd : {first, again, other}) platform_close(fd);
}

TEST(WindowsFiles, TheRenameReplacesAClosedFileAndCreatingTakesNoTakenName) {
  TempDir dir;
  const std::string old_undo = dir.write("t.undo", "old");
  EXPECT_EQ(platform_create_own_file(old_undo.c_str()), kFileExists);
  const std::string fresh = dir.path() + "/t.undo.new";
  const int created = platform_create_own_file(fresh.c_str());
  ASSERT_GE(created, 3);
  const uint8_t text[] = {'n', 'e', 'w'};
  EXPECT_EQ(platform_write_at(created, 0, text, 3), 3u);
  EXPECT_TRUE(platform_sync(created));
  // Windows replaces no file that is open, which is why the undo file closes the old one first.
  Stranger stranger;
  const int reading = platform_open_own_file(old_undo.c_str(), &stranger);
  ASSERT_GE(reading, 3);
  EXPECT_FALSE(platform_rename(fresh.c_str(), old_undo.c_str()));
  platform_close(reading);
  // The new file itself is still open, as the undo file's is when it takes the name.
  EXPECT_TRUE(platform_rename(fresh.c_str(), old_undo.c_str()));
  const int folder = platform_open_folder(old_undo.c_str());
  ASSERT_GE(folder, 3);
  EXPECT_TRUE(platform_sync(folder));
  platform_close(folder);
  platform_close(created);
  EXPECT_EQ(read_file(old_undo), "new");
  EXPECT_TRUE(platform_remove(old_undo.c_str()));
  EXPECT_TRUE(platform_remove(old_undo.c_str())) << "a missing name is removed already";
  EXPECT_EQ(GetFileAttributesW(wide(old_undo).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(WindowsFiles, NamesBeyondAsciiAreTheSystemsUtf16Names) {
  TempDir dir;
  const std::string name = "Zürich-名前-😀";
  const std::string path = dir.path() + "/" + name;
  const int fd = platform_create_own_file(path.c_str());
  ASSERT_GE(fd, 3);
  platform_close(fd);
  // The folder lists the name in UTF-16, the emoji as a surrogate pair.
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide(dir.path() + "/Z*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  EXPECT_EQ(std::wstring(found.cFileName), L"Z\u00fcrich-\u540d\u524d-\U0001F600");
  const int command_file = platform_open_command_file(path.c_str());
  ASSERT_GE(command_file, 3);
  platform_close(command_file);
  EXPECT_TRUE(platform_remove(path.c_str()));
  EXPECT_EQ(platform_open_command_file(dir.path().c_str()), -1) << "a folder";
}

// While a command file runs, a target that is closed stays open for the next open of its name,
// unlocked, and no other program renames or removes it meanwhile; a rename onto it or its removal
// by the program itself closes it first, and so does the end of the keeping.
TEST(WindowsFiles, KeptTargetsStayTheirNamesFiles) {
  TempDir dir;
  const std::string path = dir.write("t", "abc");
  const std::string other = dir.write("o", "xyz");
  platform_keep_targets(true);
  const int reader = platform_open_target(path.c_str(), true);
  ASSERT_GE(reader, 3);
  ASSERT_EQ(platform_lock(reader, false, false), LockState::held);
  FileStamp stamp;
  FileId first;
  ASSERT_TRUE(platform_file_status(reader, &stamp, &first));
  platform_close(reader);
  // Kept without its lock: another run takes it.
  const int writer = platform_open_target(path.c_str(), false);
  ASSERT_GE(writer, 3);
  EXPECT_EQ(platform_lock(writer, false, false), LockState::held);
  const uint8_t byte = 'X';
  EXPECT_EQ(platform_write_at(writer, 0, &byte, 1), 1u) << "a writer, not the reader kept";
  platform_close(writer);
  FileId id;
  ASSERT_TRUE(platform_name_id(path.c_str(), &id));
  EXPECT_EQ(id.device, first.device);
  EXPECT_EQ(id.inode, first.inode);
  EXPECT_FALSE(MoveFileExW(wide(path).c_str(), wide(path + ".moved").c_str(), 0))
      << "another program renames a kept target";
  // The program's own rename onto the name, and its removal, go through.
  EXPECT_TRUE(platform_rename(other.c_str(), path.c_str()));
  EXPECT_EQ(read_file(path), "xyz");
  const int again = platform_open_target(path.c_str(), true);
  ASSERT_GE(again, 3);
  ASSERT_TRUE(platform_file_status(again, &stamp, &id));
  EXPECT_NE(id.inode, first.inode) << "the file that took the name";
  platform_close(again);
  EXPECT_TRUE(platform_remove(path.c_str()));
  EXPECT_EQ(GetFileAttributesW(wide(path).c_str()), INVALID_FILE_ATTRIBUTES);
  const std::string last = dir.write("last", "1");
  ASSERT_TRUE(platform_name_id(last.c_str(), &id));
  platform_keep_targets(false);
  EXPECT_TRUE(MoveFileExW(wide(last).c_str(), wide(last + ".moved").c_str(), 0))
      << "a target kept after the keeping ended";
}

// The entries of the access list of a file, each as what it does, for whom and what: "grants
// S-1-1-0 1179817" lets everybody read.
std::vector<std::string> access_entries(const std::string& path) {
  std::vector<std::string> entries;
  DWORD length = 0;
  GetFileSecurityW(wide(path).c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &length);
  std::vector<unsigned char> descriptor(length);
  if (!GetFileSecurityW(wide(path).c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), length,
                        &length)) {
    ADD_FAILURE() << "no access list for " << path << ": error " << GetLastError();
    return entries;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  GetSecurityDescriptorDacl(descriptor.data(), &present, &list, &defaulted);
  if (!present || list == nullptr) return {"everybody may do everything"};
  for (DWORD i = 0; i < list->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* entry = nullptr;
    if (!GetAce(list, i, reinterpret_cast<void**>(&entry))) continue;
    char* who = nullptr;
    if (!ConvertSidToStringSidA(&entry->SidStart, &who)) continue;
    entries.push_back(
        std::string(entry->Header.AceType == ACCESS_DENIED_ACE_TYPE ? "denies " : "grants ") + who +
        " " + std::to_string(entry->Mask));
    LocalFree(who);
  }
  return entries;
}

// The user the tests run as.
std::vector<unsigned char> current_user() {
  HANDLE token;
  std::vector<unsigned char> user(sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE);
  DWORD length = 0;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  const bool got =
      GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &length);
  CloseHandle(token);
  if (!got) return {};
  const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  const unsigned char* bytes = static_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

// A user that Windows names the same everywhere, such as everybody.
std::vector<unsigned char> well_known(WELL_KNOWN_SID_TYPE who) {
  std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
  DWORD length = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(who, nullptr, sid.data(), &length)) return {};
  sid.resize(length);
  return sid;
}

// Gives a file or folder an access list of its own, inheriting nothing, that grants each user
// the access with it; a folder's entries are handed down to the files made in it.
void set_access(const std::string& path,
                const std::vector<std::pair<std::vector<unsigned char>, DWORD>>& grants,
                bool handed_down) {
  alignas(ACL) unsigned char list[1024];
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<ACL*>(list), sizeof list, ACL_REVISION));
  for (const auto& [who, mask] : grants) {
    ASSERT_FALSE(who.empty());
    std::vector<unsigned char> sid = who;
    ASSERT_TRUE(AddAccessAllowedAceEx(reinterpret_cast<ACL*>(list), ACL_REVISION,
                                      handed_down ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0,
                                      mask, sid.data()));
  }
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<ACL*>(list), FALSE));
  ASSERT_TRUE(SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
  ASSERT_TRUE(SetFileSecurityW(wide(path).c_str(), DACL_SECURITY_INFORMATION, &descriptor));
}

// Whether an access list grants everybody something.
bool grants_everybody(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    if (entry.rfind("grants S-1-1-0 ", 0) == 0) return true;
  }
  return false;
}

// The undo file that a command completes grants what its target grants, and no more: a folder
// that lets everybody read the files made in it lets nobody else read the undo file of a target
// that only its owner may read. (Wine keeps a file's access list as its mode bits: there the
// folder hands nothing down, and the user's and everybody's entries stand for their bits.)
TEST(WindowsProgram, TheUndoFilesAccessIsTheTargets) {
  TempDir dir;
  const std::vector<unsigned char> us = current_user();
  set_access(dir.path(), {{well_known(WinWorldSid), GENERIC_READ}, {us, GENERIC_ALL}}, true);
  const std::string open = dir.write("open", "abc");
  const std::string target = dir.write("t", "abc");
  set_access(target, {{us, FILE_ALL_ACCESS}}, false);
  const std::vector<std::string> targets = access_entries(target);
  ASSERT_FALSE(grants_everybody(targets)) << testing::PrintToString(targets);
  const ToolResult run = run_tool({target, "us?a?X?"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(access_entries(target + ".undo"), targets);
  // A target that takes the folder's entries gives them to its undo file too.
  ASSERT_TRUE(grants_everybody(access_entries(open)));
  const ToolResult patched = run_tool({open, "us?a?X?"});
  EXPECT_EQ(patched.status, 1) << patched.err;
  EXPECT_EQ(access_entries(open + ".undo"), access_entries(open));
}

// Another letter case or slash names the same file on Windows, and the same undo file: the
// second command's undo file is the first's, whose comment line names the target as the first
// command wrote it.
TEST(WindowsProgram, AnotherLetterCaseNamesTheSameFile) {
  struct Case {
    const char* name;
    const char* other;
    bool same;
  };
  const Case cases[] = {
      {"sub\\f.bin", "SUB\\F.BIN", true},  {"sub\\f.bin", "sub/f.bin", true},
      {"Zürich.bin", "ZÜRICH.BIN", true},  {"sub\\f.bin", "sub\\f.bin2", false},
      {"sub\\f.bin", "sub\\g.bin", false}, {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " and " + c.other);
    EXPECT_EQ(platform_same_name(c.name, strlen(c.name), c.other), c.same);
  }
  TempDir dir;
  CreateDirectoryW(wide(dir.path() + "/sub").c_str(), nullptr);
  const std::string lower = dir.path() + "\\sub\\f.bin";
  const std::string upper = dir.path() + "\\SUB\\F.BIN";
  write_file(lower, "one two");
  const ToolResult first = run_tool({lower, "us?one?ONE?"});
  EXPECT_EQ(first.status, 1) << first.err;
  const ToolResult second = run_tool({upper, "us?two?TWO?"});
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_EQ(read_file(lower), "ONE TWO");
  const ToolResult undone = run_tool({"@" + lower + ".undo"});
  EXPECT_EQ(undone.status, 2) << undone.err;
  EXPECT_EQ(read_file(lower), "one two");
}

// What a command line typed in a shell gives, its standard output and error in one stream as a
// console shows them, run in the folder.
ToolResult run_line(const std::wstring& line, const std::string& folder) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return {127, "", ""};
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  const HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr);
  startup.hStdInput = nothing;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  std::wstring text = line;
  PROCESS_INFORMATION process;
  // With a console of its own, unseen, which the programs the shell starts share: a shell without
  // one gives each of them a new console in place of the pipe.
  const BOOL created =
      CreateProcessW(nullptr, text.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                     wide(folder).c_str(), &startup, &process);
  CloseHandle(write_end);
  CloseHandle(nothing);
  ToolResult result = {127, "", ""};
  if (!created) {
    CloseHandle(read_end);
    ADD_FAILURE() << "cannot start a shell: error " << GetLastError();
    return result;
  }
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    result.out.append(buffer, got);
  }
  CloseHandle(read_end);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  result.status = static_cast<int>(status);
  return result;
}

// The lines of the help that stand for commands typed in a shell, their indent taken away: those
// of cmd.exe after "Examples, in cmd.exe:", those of PowerShell after "in PowerShell:".
std::vector<std::string> help_examples(const std::string& help, const std::string& heading) {
  std::vector<std::string> lines;
  size_t at = help.find(heading + "\r\n");
  if (at == std::string::npos) return lines;
  for (at += heading.size() + 2; help.compare(at, 2, "  ") == 0;) {
    const size_t end = help.find("\r\n", at);
    if (help.compare(at, 6, "      ") != 0) lines.push_back(help.substr(at + 2, end - at - 2));
    at = end + 2;
  }
  return lines;
}

// A folder with the program as tavlek.exe, which a shell started there finds, and the targets of
// the help's examples: game.exe holds 75 0a twice, fw.bin one call that a test of its result
// follows.
std::string example_folder(const TempDir& dir) {
  const std::string program = dir.path() + "\\tavlek.exe";
  EXPECT_TRUE(CopyFileW(wide(TAVLEK_BINARY).c_str(), wide(program).c_str(), FALSE));
  write_file(dir.path() + "\\game.exe", std::string("\x75\x0a\x90\x75\x0a", 5));
  write_file(dir.path() + "\\fw.bin", std::string("\x55\xe8\x10\x20\x30\x40\x85\xc0\x74", 9));
  return dir.path();
}

// The --help of Windows shows its shells' quoting and leaves out what Windows does not have.
TEST(WindowsProgram, TheHelpShowsTheQuotingOfItsShells) {
  const ToolResult help = run_tool({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* absent : {"TERM", "128+N", "141", "tavlek(1)", "tavlek FILE 'COMMAND'"}) {
    EXPECT_EQ(help.out.find(absent), std::string::npos) << absent;
  }
  for (const char* present : {"tavlek FILE \"COMMAND\"", "cmd.exe", "PowerShell", "tavlek.txt"}) {
    EXPECT_NE(help.out.find(present), std::string::npos) << present;
  }
  EXPECT_EQ(help_examples(help.out, "Examples, in cmd.exe:").size(), 3u) << help.out;
  EXPECT_EQ(help_examples(help.out, "and in PowerShell:").size(), 3u) << help.out;
}

// The help's cmd.exe examples, run as cmd.exe runs them, patch what they say; a command given in
// single quotes there is told how to quote.
TEST(WindowsProgram, TheHelpsExamplesRunInCmd) {
  TempDir dir;
  const std::string folder = example_folder(dir);
  const std::vector<std::string> examples =
      help_examples(run_tool({"--help"}).out, "Examples, in cmd.exe:");
  ASSERT_EQ(examples.size(), 3u);
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::wstring cmd = L"\"" + std::wstring(system) + L"\\cmd.exe\" /d /s /c \"";
  // The lines one after the other, as typed, each line's setting seen by the next.
  std::string typed;
  for (const std::string& example : examples) typed += (typed.empty() ? "" : "& ") + example;
  const ToolResult run = run_line(cmd + wide(typed) + L"\"", folder);
  EXPECT_EQ(run.status, 0) << typed << "\n" << run.out;
  EXPECT_EQ(read_file(folder + "\\game.exe"), std::string("\xeb\x0a\x90\xeb\x0a", 5));
  EXPECT_EQ(read_file(folder + "\\fw.bin"), std::string("\x55\x90\x90\x90\x90\x90\x85\xc0\x74", 9));
  const ToolResult quoted = run_line(cmd + L"tavlek game.exe 's?\\xeb\\x0a?\\x75?'\"", folder);
  EXPECT_EQ(quoted.status, 251) << quoted.out;
  EXPECT_EQ(quoted.out,
            "TAVLEK error: ? expected: cmd.exe keeps single quotes; give the command in double "
            "quotes there, in a command file without quotes.\r\n");
}

// The help's PowerShell examples, where PowerShell runs commands; Wine's stands in for it without
// running any.
TEST(WindowsProgram, TheHelpsExamplesRunInPowerShell) {
  TempDir dir;
  const std::string folder = example_folder(dir);
  if (run_line(L"powershell.exe -NoProfile -Command \"exit 7\"", folder).status != 7) {
    GTEST_SKIP() << "this PowerShell runs no command";
  }
  std::string typed;
  for (const std::string& example : help_examples(run_tool({"--help"}).out, "and in PowerShell:")) {
    typed += "./" + example + "; ";
  }
  typed = replace_all(typed, "./$env", "$env");
  const ToolResult run = run_line(
      L"powershell.exe -NoProfile -Command \"" + wide(replace_all(typed, "\"", "\\\"")) + L"\"",
      folder);
  EXPECT_EQ(read_file(folder + "\\game.exe"), std::string("\xeb\x0a\x90\xeb\x0a", 5)) << run.out;
  EXPECT_EQ(read_file(folder + "\\fw.bin"), std::string("\x55\x90\x90\x90\x90\x90\x85\xc0\x74", 9));
}

// Standard output is written in blocks; a message on standard error still comes after the lines
// printed before it, where both go to one console or pipe.
TEST(WindowsProgram, AMessageFollowsTheLinesBeforeIt) {
  TempDir dir;
  const std::string target = dir.write("t", std::string(65536, 'a'));
  const ToolResult run =
      run_line(L"\"" + wide(TAVLEK_BINARY) + L"\" \"" + wide(target) + L"\" l?a?b?", dir.path());
  const std::string warning =
      "TAVLEK error: stopped after 65535 patches, the most one command "
      "makes; " +
      target + " may hold more hits.\r\n";
  const std::string last = target + ": hit at 0xfffe, patch at 0xfffe: 61 -> 62\r\n";
  const size_t at = run.out.find(warning);
  ASSERT_NE(at, std::string::npos) << testing::PrintToString(run.out.substr(run.out.size() - 300))
                                   << testing::PrintToString(warning);
  EXPECT_EQ(run.out.substr(at - last.size(), last.size()), last);
  EXPECT_EQ(run.out.substr(at + warning.size()), native_text(listed(65535, target)));
}

// Windows keeps an exit status of 32 bits; the program gives the low eight, as on Linux.
TEST(WindowsProgram, ExitStatusesAreTheLowEightBits) {
  TempDir dir;
  const std::string target = dir.write("t", std::string(300, 'a'));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"300 patches", {target, "s?a?b?"}, 300 % 256},
      {"a syntax error", {target, "s?a"}, 251},
      {"no target", {dir.path() + "/missing", "s?a?b?"}, 253},
      {"nothing to do", {"@"}, 254},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_tool(c.args).status, c.status);
  }
}

// A program started without standard streams, as a service or a program of a window may be, has
// them on NUL: its report goes nowhere and the run ends as usual.
TEST(WindowsProgram, RunsWithoutStandardStreams) {
  TempDir dir;
  const std::string target = dir.write("t", "abc");
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;  // all three null
  std::wstring line = L"tavlek " + wide(target) + L" s?a?X?";
  PROCESS_INFORMATION process;
  ASSERT_TRUE(CreateProcessW(wide(TAVLEK_BINARY).c_str(), line.data(), nullptr, nullptr, FALSE,
                             DETACHED_PROCESS, nullptr, nullptr, &startup, &process));
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(read_file(target), "Xbc");
}

}  // namespace
