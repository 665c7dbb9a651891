// The reference model of the patch run.
#include "test/reference_model.h"

#include "common/state.h"
#include "patch/patch.h"

namespace {

// A 16-bit countdown taken down by one, wrapping from -32768 to 32767.
int16_t count_down(int16_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(value) - 1u);
}

// The first hit at or after pos, or -1.
int64_t find_hit(const std::string& file, const ModelJob& command, int64_t pos) {
  const int64_t length = static_cast<int64_t>(command.search.size());
  for (int64_t start = pos; start + length <= static_cast<int64_t>(file.size()); ++start) {
    int64_t i = 0;
    while (i < length && byte_matches(static_cast<uint8_t>(file[start + i]),
                                      static_cast<uint8_t>(command.search[i]), command.nocase)) {
      ++i;
    }
    if (i == length) return start;
  }
  return -1;
}

}  // namespace

ModelOutcome reference_run(std::string file, const ModelJob& command, int64_t size_limit) {
  const int64_t length = static_cast<int64_t>(command.search.size());
  int16_t max_patches = command.max_patches;
  int16_t hits_left = length == 0 ? 1 : -1;
  ModelOutcome outcome = {"", 0, {}, false};
  int64_t pos = 0;
  while (max_patches != 0 && hits_left != 0) {
    // An empty search text is found at once, where the search stands.
    const int64_t hit_start = length == 0 ? pos : find_hit(file, command, pos);
    if (hit_start < 0) break;
    hits_left = count_down(hits_left);
    int64_t patch;
    const bool too_far = __builtin_add_overflow(hit_start + length, command.offset, &patch);
    if (too_far || patch >= 0) {
      const int64_t bytes = static_cast<int64_t>(command.replacement.size());
      if (bytes > 0) {
        if (too_far || patch > size_limit - bytes) {
          outcome.failed = true;
          break;
        }
        // Writing past the end grows the file, zeros in between.
        const size_t end = static_cast<size_t>(patch + bytes);
        if (end > file.size()) file.resize(end, '\0');
        file.replace(static_cast<size_t>(patch), command.replacement.size(), command.replacement);
        outcome.made.push_back({patch, command.replacement});
      }
      ++outcome.patches;
      max_patches = count_down(max_patches);
    }
    pos = hit_start + 1;
  }
  outcome.file = std::move(file);
  return outcome;
}

ModelJob parsed_job() {
  return ModelJob{
      .search = std::string(reinterpret_cast<const char*>(job.search_text),
                            static_cast<size_t>(job.search_length)),
      .replacement = std::string(reinterpret_cast<const char*>(job.new_text),
                                 static_cast<size_t>(job.new_length)),
      .offset = job.offset,
      .max_patches = job.max_patches,
      .nocase = settings.matcher == find_nocase,
  };
}

std::vector<long> prefixes_held(const std::string& before, const std::vector<ModelPatch>& made,
                                const std::string& file) {
  // The state after j patches, and the count of places below both sizes where it differs from
  // the file; the two are equal when that count is 0 and the sizes agree.
  std::string state = before;
  size_t differ = 0;
  for (size_t i = 0; i < std::min(state.size(), file.size()); ++i) differ += state[i] != file[i];
  std::vector<long> held;
  if (differ == 0 && state.size() == file.size()) held.push_back(0);
  for (size_t j = 0; j < made.size(); ++j) {
    const size_t at = static_cast<size_t>(made[j].position);
    const std::string& bytes = made[j].bytes;
    const size_t end = at + bytes.size();
    if (end > state.size()) {
      // The places the state grows by enter the comparison as zeros.
      const size_t old_size = state.size();
      state.resize(end, '\0');
      for (size_t i = old_size; i < std::min(end, file.size()); ++i) differ += file[i] != '\0';
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
      const size_t place = at + i;
      if (place < file.size()) differ -= state[place] != file[place];
      state[place] = bytes[i];
      if (place < file.size()) differ += state[place] != file[place];
    }
    if (differ == 0 && state.size() == file.size()) held.push_back(static_cast<long>(j + 1));
  }
  return held;
}
