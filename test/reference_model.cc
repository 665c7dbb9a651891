// The reference model of the patch run.
#include "test/reference_model.h"

#include <algorithm>
#include <cstdio>

#include "command/command.h"
#include "common/common.h"

namespace {

// A 16-bit countdown taken down by one, wrapping from -32768 to 32767.
int16_t count_down(int16_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(value) - 1u);
}

// Whether the search text stands in the file from start on, which is inside the file.
bool matches_at(const std::string& file, const ModelJob& command, int64_t start) {
  const int64_t length = static_cast<int64_t>(command.search.size());
  if (start + length > static_cast<int64_t>(file.size())) return false;
  for (int64_t i = 0; i < length; ++i) {
    const uint8_t open = command.wildcards.empty() ? 0 : command.wildcards[i];
    if (!byte_matches_open(static_cast<uint8_t>(file[start + i]),
                           static_cast<uint8_t>(command.search[i]), open, command.nocase)) {
      return false;
    }
  }
  return true;
}

// The first hit at or after pos, or -1; an anchored command has its one hit at its anchor.
int64_t find_hit(const std::string& file, const ModelJob& command, int64_t pos) {
  if (command.anchored) {
    const bool hit = command.anchor >= pos && command.anchor >= 0 &&
                     command.anchor <= static_cast<int64_t>(file.size()) &&
                     matches_at(file, command, command.anchor);
    return hit ? command.anchor : -1;
  }
  for (int64_t start = pos; start < static_cast<int64_t>(file.size()); ++start) {
    if (matches_at(file, command, start)) return start;
  }
  return -1;
}

// The bits of the file's byte that the new text keeps at place i.
uint8_t kept_bits(const ModelJob& command, size_t i) {
  return command.kept.empty() ? 0 : static_cast<uint8_t>(command.kept[i]);
}

// Whether the new text keeps the file's byte at place i whole.
bool kept_at(const ModelJob& command, size_t i) {
  return kept_bits(command, i) == 0xFF;
}

// The places of the new text that a patch writes, from its first written byte up to but not
// including end: first == end when every byte is kept.
void written_span(const ModelJob& command, size_t* first, size_t* end) {
  *first = 0;
  *end = command.replacement.size();
  while (*first < *end && kept_at(command, *first)) ++*first;
  while (*end > *first && kept_at(command, *end - 1)) --*end;
}

// The piece a patch at position writes over the span: the written bits, and at the kept bits
// those of the file's bytes, or the zeros of a gap.
std::string patch_piece(const std::string& file, const ModelJob& command, int64_t position,
                        size_t first, size_t end) {
  std::string piece;
  for (size_t i = first; i < end; ++i) {
    const size_t place = static_cast<size_t>(position) + i;
    const uint8_t file_byte = place < file.size() ? static_cast<uint8_t>(file[place]) : 0;
    const uint8_t kept = kept_bits(command, i);
    piece += static_cast<char>((static_cast<uint8_t>(command.replacement[i]) & ~kept) |
                               (file_byte & kept));
  }
  return piece;
}

// A new byte as a list line shows it: two digits; .. when kept whole; a digit and ? when one half
// is kept; else the written bits, & and their mask.
std::string shown_new_byte(uint8_t byte, uint8_t kept) {
  char text[16];
  if (kept == 0xFF) return " ..";
  if (kept == 0xF0)
    snprintf(text, sizeof text, " ?%x", byte & 0x0F);
  else if (kept == 0x0F)
    snprintf(text, sizeof text, " %x?", byte >> 4);
  else if (kept != 0)
    snprintf(text, sizeof text, " %02x&%02x", byte, 0xFF & ~kept);
  else
    snprintf(text, sizeof text, " %02x", byte);
  return text;
}

// A mask of the job as the model holds it: "" for none.
std::string mask_text(const uint8_t* mask, int16_t length) {
  return mask == nullptr
             ? ""
             : std::string(reinterpret_cast<const char*>(mask), static_cast<size_t>(length));
}

// The list line of a hit whose patch would lie at patch, or before the start of the file when
// patch is negative and not too far, or past the largest file position when too far.
std::string list_line(const std::string& file, const ModelJob& command, int64_t hit_start,
                      int64_t patch, bool too_far) {
  char text[64];
  snprintf(text, sizeof text, "$F: hit at 0x%llx, ", static_cast<unsigned long long>(hit_start));
  std::string line = text;
  if (too_far) return line + "patch past the largest file position: skipped\n";
  if (patch < 0) return line + "patch before the start of the file: skipped\n";
  snprintf(text, sizeof text, "patch at 0x%llx:", static_cast<unsigned long long>(patch));
  line += text;
  for (size_t i = 0; i < command.replacement.size(); ++i) {
    const bool inside = static_cast<uint64_t>(patch) + i < file.size();
    snprintf(text, sizeof text, " %02x", inside ? static_cast<uint8_t>(file[patch + i]) : 0);
    line += inside ? text : " --";
  }
  line += " ->";
  for (size_t i = 0; i < command.replacement.size(); ++i) {
    line += shown_new_byte(static_cast<uint8_t>(command.replacement[i]), kept_bits(command, i));
  }
  return line + "\n";
}

}  // namespace

long reference_hit_count(const std::string& file, const ModelJob& command, long most,
                         std::vector<int64_t>* places) {
  const long visits = command.search.empty() ? 1 : 65535;
  long hits = 0;
  for (int64_t pos = 0; hits < visits && hits <= most; ++hits) {
    const int64_t hit_start = command.search.empty() ? pos : find_hit(file, command, pos);
    if (hit_start < 0) break;
    if (places != nullptr) places->push_back(hit_start);
    pos = hit_start + 1;
  }
  return hits;
}

std::string shown_places(const std::vector<int64_t>& places) {
  std::string text;
  char place[32];
  for (size_t i = 0; i < places.size() && i < 16; ++i) {
    snprintf(place, sizeof place, "%s0x%llx", i == 0 ? "" : ", ",
             static_cast<unsigned long long>(places[i]));
    text += place;
  }
  return places.size() > 16 ? text + ", ..." : text;
}

std::vector<int64_t> applied_places(const std::string& file, const ModelJob& command, long most) {
  std::vector<int64_t> places;
  const int64_t length = static_cast<int64_t>(command.search.size());
  const int64_t patch = command.offset + length;  // from the hit's start
  const int64_t new_length = static_cast<int64_t>(command.replacement.size());
  if (length == 0 || new_length == 0 || patch <= -1024 || patch >= 1024) return places;
  const int64_t from = std::min<int64_t>(0, patch);
  const int64_t to = std::max(length, patch + new_length);
  if (to - from >= 1024) return places;
  // Whether the form stands with the hit at hit_start: each place of the file holds the new text's
  // written bits where the patch reaches, the search text's closed bits where it does not write.
  auto stands = [&](int64_t hit_start) {
    if (hit_start + from < 0 || hit_start + to > static_cast<int64_t>(file.size())) return false;
    for (int64_t i = from; i < to; ++i) {
      const uint8_t byte = static_cast<uint8_t>(file[hit_start + i]);
      const bool in_new = i >= patch && i < patch + new_length;
      const uint8_t kept = in_new ? kept_bits(command, static_cast<size_t>(i - patch)) : 0xFF;
      if (in_new && !byte_matches_open(byte, static_cast<uint8_t>(command.replacement[i - patch]),
                                       kept, command.nocase)) {
        return false;
      }
      if (i < 0 || i >= length) continue;
      const uint8_t open = command.wildcards.empty() ? 0 : command.wildcards[i];
      if (!byte_matches_open(byte, static_cast<uint8_t>(command.search[i]), open | ~kept,
                             command.nocase)) {
        return false;
      }
    }
    return true;
  };
  if (command.anchored) {
    if (stands(command.anchor)) places.push_back(command.anchor);
    return places;
  }
  for (int64_t hit_start = -from; static_cast<long>(places.size()) < most &&
                                  hit_start + to <= static_cast<int64_t>(file.size());
       ++hit_start) {
    if (stands(hit_start)) places.push_back(hit_start);
  }
  return places;
}

ModelOutcome reference_run(std::string file, const ModelJob& command, int64_t size_limit) {
  const int64_t length = static_cast<int64_t>(command.search.size());
  int16_t max_patches = command.max_patches;
  int16_t hits_left = length == 0 ? 1 : -1;
  ModelOutcome outcome = {"", 0, {}, false, -1, "", "", ""};
  if (command.expected_hits >= 0) {
    std::vector<int64_t> counted;
    const long hits = reference_hit_count(file, command, command.expected_hits, &counted);
    const std::vector<int64_t> form =
        hits == 0 ? applied_places(file, command, command.expected_hits + 1L) : counted;
    if (hits == 0 && command.expected_hits > 0 && command.done_check &&
        static_cast<long>(form.size()) == command.expected_hits) {
      outcome.done = true;
      outcome.note = "$F: done already: its patched form stands at " + shown_places(form) + ".\n";
      outcome.file = std::move(file);
      return outcome;
    }
    if (hits != command.expected_hits) {
      outcome.hits_found = hits;
      if (hits > 0) outcome.failure = " (at " + shown_places(counted) + ")";
      if (hits == 0 && !form.empty()) {
        outcome.failure =
            "; its patched form stands at " + shown_places(form) + " (applied before?)";
      }
      outcome.file = std::move(file);
      return outcome;
    }
  }
  // A listing lays its patches over a copy, as the overlay does, and leaves the file as it was.
  const std::string listed_file = command.listing ? file : "";
  int64_t pos = 0;
  bool visited = false;
  while (max_patches != 0 && hits_left != 0) {
    // An empty search text is found at once, where the search stands.
    const int64_t hit_start = length == 0 ? pos : find_hit(file, command, pos);
    if (hit_start < 0) break;
    visited = true;
    hits_left = count_down(hits_left);
    int64_t patch;
    const bool too_far = __builtin_add_overflow(hit_start + length, command.offset, &patch);
    if (command.listing) {
      // A listing skips a patch whose end would not fit an int64_t; the model knows no largest
      // file position below that one, as tmpfs does.
      const bool past =
          too_far || patch > INT64_MAX - static_cast<int64_t>(command.replacement.size());
      outcome.list += list_line(file, command, hit_start, patch, past);
      if (past) {
        pos = hit_start + 1;
        continue;
      }
    }
    if (too_far || patch >= 0) {
      size_t first, end;
      written_span(command, &first, &end);
      int64_t from = 0, to = 0;
      const bool unwritable = too_far ||
                              __builtin_add_overflow(patch, static_cast<int64_t>(first), &from) ||
                              __builtin_add_overflow(from, static_cast<int64_t>(end - first), &to);
      // A listing knows no size limit.
      if (first < end && !command.listing && (unwritable || to > size_limit)) {
        outcome.failed = true;
        break;
      }
      if (first < end && !unwritable) {
        // Writing past the end grows the file, zeros in between.
        const std::string piece = patch_piece(file, command, patch, first, end);
        if (static_cast<size_t>(to) > file.size()) file.resize(static_cast<size_t>(to), '\0');
        file.replace(static_cast<size_t>(from), piece.size(), piece);
        if (!command.listing) outcome.made.push_back({from, piece});
      }
      ++outcome.patches;
      max_patches = count_down(max_patches);
    }
    pos = hit_start + 1;
  }
  if (!visited) {
    const std::vector<int64_t> form = applied_places(file, command, 17);
    if (!form.empty()) {
      outcome.note = "$F: its patched form stands at " + shown_places(form) + ": applied before?\n";
    }
  }
  outcome.file = command.listing ? listed_file : std::move(file);
  return outcome;
}

bool writes_bytes(const ModelJob& command) {
  size_t first, end;
  written_span(command, &first, &end);
  return first < end;
}

ModelJob parsed_job(const PatchJob& job, const RunSettings& settings) {
  return ModelJob{
      .search = std::string(reinterpret_cast<const char*>(job.search_text),
                            static_cast<size_t>(job.search_length)),
      .replacement = std::string(reinterpret_cast<const char*>(job.new_text),
                                 static_cast<size_t>(job.new_length)),
      .offset = job.offset,
      .max_patches = job.max_patches,
      .nocase = settings.nocase,
      .wildcards = mask_text(job.search_mask, job.search_length),
      .kept = mask_text(job.new_mask, job.new_length),
      .listing = settings.listing,
      .expected_hits = job.expected_hits,
      .anchored = settings.anchored,
      .anchor = job.anchor,
      .done_check = settings.done_check,
  };
}

ModelJob parsed_command(const std::string& command) {
  char text[kCommandTextSize];
  snprintf(text, sizeof text, "%s", command.c_str());
  PatchJob job;
  RunSettings settings;
  TextMasks masks;
  parse_command(text, job, settings, masks);
  return parsed_job(job, settings);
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

ModelFileOutcome reference_command_file(std::vector<std::string> files,
                                        const std::vector<ModelEntry>& entries, bool dry_run) {
  ModelFileOutcome outcome = {files, {}, {}, -1, -1, false, "", {}, 0};
  // The dry pass: the guards against the files as the entries before them leave them.
  std::vector<std::string> states = files;
  for (size_t k = 0; k < entries.size(); ++k) {
    const ModelEntry& entry = entries[k];
    if (entry.file == kUnopened && entry.job.expected_hits >= 0) {
      outcome.failed_entry = static_cast<long>(k);
      return outcome;
    }
    if (entry.file == kUnopened) continue;
    ModelJob written = entry.job;
    written.listing = false;
    const ModelOutcome run = reference_run(states[entry.file], written);
    if (run.hits_found >= 0) {
      outcome.failed_entry = static_cast<long>(k);
      outcome.hits_found = run.hits_found;
      outcome.failure = run.failure;
      return outcome;
    }
    if (!entry.job.listing) states[entry.file] = run.file;
  }
  for (const ModelEntry& entry : entries) {
    if (entry.file == kUnopened) {
      outcome.patches.push_back(0);
      outcome.lists.push_back("");
      outcome.notes.push_back("");
      outcome.skipped = true;
      continue;
    }
    ModelJob job = entry.job;
    job.listing = true;
    const ModelOutcome listed = reference_run(files[entry.file], job);
    job.listing = false;
    const ModelOutcome run = reference_run(files[entry.file], job);
    outcome.patches.push_back(run.patches);
    outcome.lists.push_back(entry.job.listing || dry_run ? listed.list : "");
    // A listing's note is the one of the listing, which leaves the file as it was.
    outcome.notes.push_back(entry.job.listing || dry_run ? listed.note : run.note);
    outcome.done += run.done ? 1 : 0;
    if (!entry.job.listing) files[entry.file] = run.file;
  }
  if (!dry_run) outcome.files = files;
  return outcome;
}
