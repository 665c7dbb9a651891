// Fuzz target: a silent patch run of an arbitrary command on an arbitrary small file, in the
// build with small buffers and the failure seam, checked against the reference model. The input
// is a header of five bytes, then the command up to the first newline, then the file:
//   byte 0: the file call that fails, modulo 6: none, pread, pwrite, fsync, futimens, rename
//   byte 1: which call of that kind fails, less one
//   byte 2: how it fails, modulo 3: EIO, ENOSPC, a short write; and divided by 3, when odd,
//           that the file lies between holes: 8 KiB of them before it and 4 KiB after
//   bytes 3 and 4: the file-size limit less one, low byte first, after the holes before the file
// A command with u is then taken back by its undo file, or by its journal after a failure. Each
// input runs twice, by the main thread alone and with worker threads, which must agree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "command/command.h"
#include "command/command_file.h"
#include "fuzz/fuzz_support.h"
#include "hits/match.h"
#include "modes/context.h"
#include "modes/run_job.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "target/target.h"
#include "target/undo_check.h"
#include "test/program_end.h"
#include "test/reference_model.h"

namespace {

constexpr size_t kHeaderSize = 5;
// At most this many patches a run, as a run that grows the file by each patch it makes takes a
// write and a read per patch; the countdown that ends a longer run is tested end to end.
constexpr int16_t kMostPatches = 4096;
// A modification time that no write gives the file.
constexpr struct timespec kOldStamp = {1000000000, 987654321};

Run run;  // the run every input works on

char path[] = "/dev/shm/tavlek-fuzz-XXXXXX";

// Writes the file with a hole for every block of 4 KiB that holds only zeros.
void write_target_file(const std::string& content) {
  constexpr size_t kBlock = 4096;
  int fd = open(path, O_WRONLY | O_TRUNC);
  check(fd >= 0);
  for (size_t at = 0; at < content.size(); at += kBlock) {
    const size_t length = std::min(kBlock, content.size() - at);
    if (std::all_of(content.begin() + at, content.begin() + at + length,
                    [](char c) { return c == '\0'; })) {
      continue;
    }
    check(pwrite(fd, content.data() + at, length, static_cast<off_t>(at)) ==
          static_cast<ssize_t>(length));
  }
  check(ftruncate(fd, static_cast<off_t>(content.size())) == 0);
  const struct timespec times[2] = {kOldStamp, kOldStamp};
  check(futimens(fd, times) == 0);
  close(fd);
}

std::string read_target_file() {
  return read_file(path);
}

bool has_old_stamp() {
  struct stat st;
  check(stat(path, &st) == 0);
  return st.st_mtim.tv_sec == kOldStamp.tv_sec && st.st_mtim.tv_nsec == kOldStamp.tv_nsec;
}

bool holds(const std::vector<long>& counts, long count) {
  return std::find(counts.begin(), counts.end(), count) != counts.end();
}

// The target's undo file, and the journal a run that ended early leaves.
char undo_path[sizeof path + 16];
char journal_path[sizeof path + 16];

// Whether the journal of that name is spent, as the program finds it.
bool spent(const char* journal) {
  const std::string text = read_file(journal);
  static UndoCheck undo_check;
  start_undo_check(undo_check, true);
  check_undo_bytes(undo_check, text.data(), text.size());
  end_undo_check(undo_check);
  return journal_spent(journal, undo_check);
}

// A command with u must leave a way back: the undo file after a normal end, the journal after a
// run that a failure ended before its undo file was complete. Running it, with no fault arranged,
// and cutting the target back to its old length must give the old content, and a run that kept the
// stamp and the length keeps it after the way back too. Without a way back the file must be as it
// was. Then the undo files go, so that every input starts without them.
void check_way_back(const std::string& before, bool ended) {
  platform_clear_faults();
  // A failure after the undo file was complete, such as the target's flush, leaves no journal;
  // one between the undo file's rename and the journal's removal leaves it spent, as the undo
  // file holds its records and is the way back.
  const bool journal_left = access(journal_path, F_OK) == 0;
  check(ended || !journal_left);
  const char* way_back = journal_left && !spent(journal_path) ? journal_path : undo_path;
  if (access(way_back, F_OK) == 0) {
    const bool stamp_kept = has_old_stamp() && read_target_file().size() == before.size();
    try {
      (void)run_command_file(run, way_back);
    } catch (const ProgramEnd&) {
      check(false);
    }
    if (stamp_kept) check(has_old_stamp());
    check(truncate(path, static_cast<off_t>(before.size())) == 0);
  }
  check(read_target_file() == before);
  for (const char* suffix : {".undo", ".undo.new", ".undo.tmp"}) {
    char name[sizeof undo_path];
    snprintf(name, sizeof name, "%s%s", path, suffix);
    unlink(name);
  }
}

// Checks the file a run left against the reference model's run of the same command, limit
// and fault; ended says whether a failed write ended the run.
void check_against_model(const std::string& before, const ModelJob& model, bool ended,
                         FileCall call, off_t limit) {
  const std::string after = read_target_file();
  check(after.size() <= static_cast<size_t>(std::max<off_t>(limit, before.size())));
  const bool fired = platform_fault_fired();
  const ModelOutcome expected = reference_run(before, model, limit);
  // A count of hits the run accepted is the model's too.
  if (!fired) check(expected.hits_found < 0);
  // A listing writes nothing, and counts the patches the model makes.
  if (run.settings.listing) {
    check(after == before && has_old_stamp());
    if (!fired) check(run.job.patches_made == expected.patches);
    return;
  }
  // A failed write whose patch, being taken back, meets the size limit too may leave part of it.
  if (fired && call == FileCall::write && platform_refused_by_limit() > 0) return;
  // Each patch of the model's run up to the first that passes the limit is what the engine may
  // have made; the file must hold exactly the first of them, each whole, for some count.
  const std::vector<long> held = prefixes_held(before, expected.made, after);
  const long made = static_cast<long>(expected.made.size());
  // The undo file's writes meet the size limit too, so a run with u that the limit ended may
  // have stopped at any record, with the patches before it in the file.
  const bool undo_stopped = ended && run.settings.undo && platform_refused_by_limit() > 0;
  if (!fired && !undo_stopped) {
    check(ended == expected.failed);
    if (ended) {
      check(holds(held, made));
    } else {
      check(after == expected.file);
      check(run.job.patches_made == expected.patches);
    }
  } else {
    check(!held.empty() && held.front() <= made);
    // A run that a failed read ended early holds every patch it counted.
    if (!ended && writes_bytes(model)) check(holds(held, run.job.patches_made));
  }
  // The stamp is back after every run, also one that failed, unless the seam failed setting it.
  if (!(fired && call == FileCall::set_stamp)) check(has_old_stamp());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  int fd = mkstemp(path);
  check(fd >= 0);
  close(fd);
  atexit([] { unlink(path); });
  snprintf(undo_path, sizeof undo_path, "%s.undo", path);
  snprintf(journal_path, sizeof journal_path, "%s.undo.new", path);
  // The report line of every run goes nowhere.
  check(freopen("/dev/null", "w", stdout) != nullptr);
  return 0;
}

namespace {

// What one run of an input left, for the run with workers to be compared with.
struct InputRun {
  bool compared;      // the run patched or listed, and is compared with the other
  bool fired;         // an arranged fault failed a call
  bool ended;         // a failed write ended the run
  bool journal_cut;   // the size limit refused a write of the run with u, maybe its journal's
  std::string after;  // the target afterwards
  long patches;       // patches made or listed
  std::string undo;   // the undo file it left, or its journal, "" for none
};

// The undo file a run left, or its journal after a failure.
std::string undo_left() {
  for (const char* name : {undo_path, journal_path}) {
    if (access(name, F_OK) != 0) continue;
    std::string content;
    FILE* file = fopen(name, "rb");
    check(file != nullptr);
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) content.append(buffer, n);
    fclose(file);
    return content;
  }
  return "";
}

// Runs the command on a file holding before with at most threads threads, the header's fault
// and limit arranged, and checks what it left against the reference model.
InputRun run_input(const uint8_t* header, const uint8_t* command, size_t command_length,
                   const std::string& before, int threads) {
  const int call_choice = header[0] % 6;
  const FileCall call = static_cast<FileCall>(call_choice - 1);
  const long count = 1 + header[1];
  const FileFault fault = static_cast<FileFault>(header[2] % 3);
  const off_t limit = 1 + (header[3] | header[4] << 8);
  InputRun result = {false, false, false, false, "", 0, ""};
  write_target_file(before);
  // A leading "s" makes the run silent whatever the rest of the conditions say.
  char* command_text = run.command_text;
  command_text[0] = 's';
  memcpy(command_text + 1, command, command_length);
  command_text[command_length + 1] = '\0';
  run.scan.threads = threads;

  platform_clear_faults();
  if (call_choice != 0) platform_arrange_fault(call, count, fault);
  platform_arrange_size_limit(limit);
  // A listing reads its target through the overlay, where its patches go.
  const bool lists = command_lists(command_text);
  check(open_target(run, path, lists ? TargetAccess::read : TargetAccess::update));
  ModelJob model;
  bool ended = false;
  try {
    parse_command(command_text, run.job, run.settings, run.masks);
    check(!run.settings.confirming);
    PatchJob& job = run.job;
    if (job.max_patches < 0 || job.max_patches > kMostPatches) job.max_patches = kMostPatches;
    model = parsed_job(run.job, run.settings);
    // A listing knows no size limit: one whose run would pass it could list patches far out,
    // over a file of zeros up to them, which neither it nor the model need make here.
    ModelJob written = model;
    written.listing = false;
    if (lists && reference_run(before, written, limit).failed) {
      close_target(run.target, run.scan, run.flushes);
      return result;
    }
    run_job(run);
    close_target(run.target, run.scan, run.flushes);
    report_patches(run);
  } catch (const ProgramEnd& end) {
    // A command the parser refuses, or whose hits are not counted as its =N says, ends the run
    // before anything is written.
    if (ended_with(end, ExitCode::syntax_error) || ended_with(end, ExitCode::hit_count_mismatch)) {
      check(read_target_file() == before && has_old_stamp());
      // The model counts as many hits, unless a failed read ended the count early.
      if (ended_with(end, ExitCode::hit_count_mismatch) && !platform_fault_fired()) {
        check(reference_run(before, model, limit).hits_found >= 0);
      }
      if (run.settings.undo) check_way_back(before, true);
      return result;
    }
    check(ended_with(end, ExitCode::write_failed));
    ended = true;
  }
  check_against_model(before, model, ended, call, limit);
  const bool journal_cut = run.settings.undo && platform_refused_by_limit() > 0;
  result = {.compared = true,
            .fired = platform_fault_fired(),
            .ended = ended,
            .journal_cut = journal_cut,
            .after = read_target_file(),
            .patches = run.job.patches_made,
            .undo = undo_left()};
  if (run.settings.undo) check_way_back(before, ended);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderSize) return 0;
  const uint8_t* header = data;
  data += kHeaderSize;
  size -= kHeaderSize;
  const auto* newline = static_cast<const uint8_t*>(memchr(data, '\n', size));
  size_t command_length = newline != nullptr ? static_cast<size_t>(newline - data) : size;
  if (command_length > sizeof run.command_text - 2) command_length = sizeof run.command_text - 2;
  const uint8_t* content = newline != nullptr ? newline + 1 : data + size;
  std::string before(reinterpret_cast<const char*>(content),
                     static_cast<size_t>(data + size - content));
  uint8_t arranged[kHeaderSize];
  memcpy(arranged, header, kHeaderSize);
  if (header[2] / 3 % 2 != 0) {
    constexpr size_t kBefore = 8192;
    before = std::string(kBefore, '\0') + before + std::string(4096, '\0');
    const int limit = std::min((header[3] | header[4] << 8) + static_cast<int>(kBefore), 0xFFFF);
    arranged[3] = static_cast<uint8_t>(limit);
    arranged[4] = static_cast<uint8_t>(limit >> 8);
  }
  // The main thread alone, then with workers, which search a file from 128 bytes on in chunks of
  // 64. Where no fault fired, both leave the same file; where the run ended normally, also the
  // same patch count and undo file. A run that the size limit ends holds the patches before the
  // first that passes it, but the patches it counted and recorded before it wrote them back
  // depend on how much the view held. With u the limit may cut the journal, whose records are
  // flushed once per view written back: whether it was cut, and how many patches had reached
  // the file then, depends on how much the view held too; each run has been checked on its own.
  const InputRun alone = run_input(arranged, data, command_length, before, 1);
  const InputRun workers = run_input(arranged, data, command_length, before, 4);
  if (alone.compared && workers.compared && !alone.fired && !workers.fired && !alone.journal_cut &&
      !workers.journal_cut) {
    check(alone.ended == workers.ended);
    check(alone.after == workers.after);
    if (!alone.ended) check(alone.patches == workers.patches && alone.undo == workers.undo);
  }
  return 0;
}
