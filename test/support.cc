// The tests' support that is the same on every platform: a run of its own for each test, running
// the built program and checking its run, temporary folders, texts, and running the program's own
// functions in the test.
#include "test/support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>

#include "common/errors.h"

namespace {

// A zeroed block with room for a run at the alignment its scan slots ask, beyond calloc's.
void* zeroed_run_memory() {
  void* memory = calloc(1, sizeof(Run) + alignof(Run));
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

// The run in the block, default-initialised: the members without an initial value of their own
// keep the block's zero bytes.
Run& run_in(void* memory) {
  size_t room = sizeof(Run) + alignof(Run);
  return *new (std::align(alignof(Run), sizeof(Run), memory, room)) Run;
}

// A path from a UTF-8 name, which Windows does not take as its narrow names' character set.
std::filesystem::path file_path(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

}  // namespace

RunTest::RunTest() : memory_(zeroed_run_memory()), run(run_in(memory_)) {}

RunTest::~RunTest() {
  set_failure_cleanup(nullptr, nullptr);
  set_failure_place(nullptr);
  std::destroy_at(&run);
  free(memory_);
}

ToolResult run_tool(const std::vector<std::string>& arguments, const std::string& input,
                    const std::string& program) {
  return finish_tool(start_tool(arguments, program), input);
}

// Runs one row in a fresh folder and checks status, both outputs, the target's content and its
// times. Each row, patched or not, expects the modification time set here to be there after the
// run.
void expect_run(const ToolRow& row) {
  SCOPED_TRACE(row.name);
  TempDir dir;
  std::string path = dir.write("target.bin", row.before);
  set_old_stamp(path);
  // The command file lies beside the target, so a row's arguments can name it as $F.list.
  if (!row.list.empty()) write_file(path + ".list", with_path(row.list, path));
  if (row.untouched) age(path);
  // Taken after the last change the test itself makes to the target, or the comparison at the end
  // would fail on the test's own work.
  const Stamps before = stamps(path);
  std::vector<std::string> args;
  for (const std::string& a : row.args) args.push_back(with_path(a, path));
  ToolResult result = row.limit == 0
                          ? run_tool(args, row.input)
                          : run_under("/usr/bin/prlimit", {"--fsize=" + std::to_string(row.limit)},
                                      args, row.input);
  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.out, native_text(with_path(row.out, path)));
  EXPECT_EQ(result.err, native_text(with_path(row.err, path)));
  EXPECT_EQ(read_file(path), row.after);
  EXPECT_TRUE(has_old_stamp(path));
  if (row.untouched) {
    EXPECT_TRUE(stamps(path) == before) << "the target's times changed";
  }
}

TempDir::~TempDir() {
  std::filesystem::remove_all(file_path(path_));
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  std::string path = path_ + "/" + name;
  write_file(path, content);
  return path;
}

std::string repeat(const std::string& text, int count) {
  std::string result;
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

// The search goes on behind each match in the old text, so inserted text is not searched again:
// "aa" to "b" in "aaa" gives "ba". from must not be empty, as the search would then stay at one
// place without end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  std::string result;
  size_t start = 0;
  for (size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size()) {
    result.append(text, start, at - start);
    result += to;
  }
  result.append(text, start);
  return result;
}

std::string with_path(const std::string& text, const std::string& path) {
  return replace_all(text, "$F", path);
}

namespace {

// The report line with the words between the count and the name.
std::string report_line(long patches, const char* made, const std::string& path) {
  // Built by appending: gcc 12 gives a false -Wrestrict warning on "\n" + std::to_string(...).
  std::string line = "\n";
  line += std::to_string(patches);
  line += made;
  line += path;
  line += " by TAVLEK.\n";
  return line;
}

}  // namespace

std::string report(long patches, const std::string& path) {
  return report_line(patches, " Patche(s) made to ", path);
}

std::string listed(long patches, const std::string& path) {
  return report_line(patches, " Patche(s) would be made to ", path);
}

// Gives a call the result a child process would have: the status is cut to its low 8 bits, so 256
// becomes 0 and -1 becomes 255. When caught_end returns an end, its code replaces the returned
// status. Calls must not nest, since googletest allows one capture of a stream at a time.
InProcessResult run_in_process(const std::function<int()>& call) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  InProcessResult result = {0, "", ""};
  const std::optional<ProgramEnd> end = caught_end([&] { result.status = call() & 0xFF; });
  if (end) result.status = end->code & 0xFF;
  // Flushed while stdout is still redirected, so that buffered text lands in this capture.
  fflush(stdout);
  result.out = testing::internal::GetCapturedStdout();
  result.err = testing::internal::GetCapturedStderr();
  return result;
}

void expect_in_process_end(const InProcessResult& result, const std::string& path, int status,
                           const std::string& out, const std::string& after) {
  EXPECT_EQ(result.status, status);
  EXPECT_EQ(result.out, with_path(out, path));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(read_file(path) == after) << read_file(path);
  EXPECT_TRUE(has_old_stamp(path));
}

// Both times count: on Linux the change time moves even when a program writes the file and then
// puts its modification time back.
bool Stamps::operator==(const Stamps& other) const {
  return modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

// A file that cannot be opened reads as empty text, so a comparison with empty content does not
// prove that the file exists.
std::string read_file(const std::string& path) {
  std::ifstream file(file_path(path), std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// Binary mode keeps line feeds as they are on Windows. The stream closes on return, so the content
// is written out before a caller sets the file's times.
void write_file(const std::string& path, const std::string& content) {
  std::ofstream file(file_path(path), std::ios::binary | std::ios::trunc);
  file << content;
}

void write_sparse(const std::string& path, const std::string& content) {
  {
    std::ofstream file(file_path(path), std::ios::binary | std::ios::trunc);
    for (size_t at = 0; at < content.size(); at += kHoleBlock) {
      const std::string block = content.substr(at, kHoleBlock);
      if (block.find_first_not_of('\0') == std::string::npos) continue;
      file.seekp(static_cast<std::streamoff>(at));
      file << block;
    }
  }
  std::filesystem::resize_file(file_path(path), content.size());
}

// Keeps the log's order among the calls of the one kind.
std::vector<LoggedCall> logged_calls(FileCall call) {
  std::vector<LoggedCall> calls;
  for (int i = 0; i < platform_logged_calls(); ++i) {
    if (platform_logged_call(i).call == call) calls.push_back(platform_logged_call(i));
  }
  return calls;
}

// A test that relies on logged_calls for every write and sync needs this to hold; a sum equal to
// kCallLogSize still fits.
bool call_log_complete() {
  return platform_call_count(FileCall::write) + platform_call_count(FileCall::sync) <= kCallLogSize;
}
