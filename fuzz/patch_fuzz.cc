// Fuzz target: the patch reader on arbitrary patches, and --apply of each on a target file in a
// folder of its own. A patch the reader refuses, or one that does not fit the target, writes
// nothing at all; one that applies leaves the target as the records applied to a copy in memory
// leave the copy.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "apply/apply.h"
#include "formats/formats.h"
#include "fuzz/fuzz_support.h"
#include "modes/context.h"
#include "test/program_end.h"

namespace {

constexpr rlim_t kMostFileSize = 1 << 20;  // a run that grows the target beyond this fails
constexpr size_t kMostModelled = 1 << 16;  // results the model in memory is made for
const char kTargetBytes[] = "abcdefghijklmnopqrstuvwxyz0123456789";

Run run;
PatchFile patch;

const char* folder;  // the folder the runs work in

// The target in memory: the source as it was, and the result the records make of it.
struct Model {
  std::string source;
  std::string result;
  uint64_t limit;  // no write reaches past it
};

void read_source(void* context, uint64_t position, uint8_t* bytes, size_t length) {
  const std::string& source = static_cast<Model*>(context)->source;
  for (size_t i = 0; i < length; ++i) {
    bytes[i] = position + i < source.size() ? static_cast<uint8_t>(source[position + i]) : 0;
  }
}

void read_result(void* context, uint64_t position, uint8_t* bytes, size_t length) {
  const std::string& result = static_cast<Model*>(context)->result;
  // Only what the records before made, or the source holds, is read.
  check(position + length <= result.size());
  memcpy(bytes, result.data() + position, length);
}

void write(void* context, uint64_t position, const uint8_t* bytes, size_t length) {
  Model& model = *static_cast<Model*>(context);
  check(position + length <= model.limit);
  if (model.result.size() < position + length) model.result.resize(position + length, '\0');
  memcpy(model.result.data() + position, bytes, length);
}

// Whether the target holds what it did and no undo file was made.
bool nothing_written() {
  return read_file("t") == kTargetBytes && access("t.undo", F_OK) != 0 &&
         access("t.undo.new", F_OK) != 0 && access("t.undo.tmp", F_OK) != 0;
}

// The result that the records of a patch the reader passed make of the target in memory, or
// nothing when it would be too large to model; the reader's sizes bound every write.
bool model_result(const uint8_t* data, size_t size, const PatchFacts& facts, std::string* out) {
  if (facts.result_size > kMostModelled ||
      (facts.truncates && facts.truncated_size > kMostModelled)) {
    return false;
  }
  Model model = {kTargetBytes, kTargetBytes, facts.checked_sums ? facts.result_size : UINT64_MAX};
  if (facts.checked_sums)
    model.result.resize(facts.result_size > model.source.size() ? model.source.size()
                                                                : facts.result_size);
  const PatchTarget calls = {&model, read_source, read_result, write};
  apply_patch(data, size, "p", calls);
  if (facts.checked_sums && model.result.size() < facts.result_size) {
    model.result.resize(facts.result_size, '\0');
  }
  if (facts.truncates) {
    if (model.result.size() > facts.truncated_size) model.result.resize(facts.truncated_size);
    if (model.result.size() < facts.truncated_size) model.result.resize(facts.truncated_size, '\0');
  }
  *out = model.result;
  return true;
}

// Applies the patch in the folder to the target and checks what it left.
void apply_in_folder(const uint8_t* data, size_t size, bool modelled, const std::string& expected) {
  write_file("p", data, size);
  write_file("t", reinterpret_cast<const uint8_t*>(kTargetBytes), sizeof kTargetBytes - 1);
  for (const char* name : {"t.undo", "t.undo.new", "t.undo.tmp"}) unlink(name);
  signal(SIGXFSZ, SIG_IGN);
  const bool undo = size % 2 == 0;
  const std::optional<ProgramEnd> end =
      caught_end([undo] { (void)run_apply(run, patch, "p", "t", undo); });
  if (end && (ended_with(*end, ExitCode::bad_patch) || ended_with(*end, ExitCode::not_that_file))) {
    check(nothing_written());
  } else if (!end && modelled) {
    check(read_file("t") == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = make_fuzz_folder();
  check(freopen("/dev/null", "w", stdout) != nullptr);
  const struct rlimit limit = {kMostFileSize, kMostFileSize};
  check(setrlimit(RLIMIT_FSIZE, &limit) == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PatchFacts facts;
  try {
    facts = check_patch(data, size, "p");
  } catch (const ProgramEnd& end) {
    check(ended_with(end, ExitCode::bad_patch));
    facts.format = PatchFormat::unknown;
  }
  std::string expected;
  const bool modelled =
      facts.format != PatchFormat::unknown && model_result(data, size, facts, &expected);
  const int called_in = enter_folder(folder);
  apply_in_folder(data, size, modelled, expected);
  leave_folder(called_in);
  return 0;
}
