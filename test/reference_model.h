// The reference model of the patch run: the plain loop that reads the file one byte at a time and
// writes each patch at once, on an in-memory copy. The tests and the engine's fuzz target check
// the engine against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/common.h"

// The models' letter folding, written apart from the program's own: an ASCII lower-case letter
// becomes upper case, every other byte stays.
inline uint8_t upper(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
}

// Whether a file byte matches a search byte; without case, a lower-case letter in the file also
// matches its upper-case form in the search text, which the parser upper-cased.
inline bool byte_matches(uint8_t file_byte, uint8_t search_byte, bool nocase) {
  return file_byte == search_byte || (nocase && upper(file_byte) == search_byte);
}

// The same where the bits of open may be anything: the other bits must match.
inline bool byte_matches_open(uint8_t file_byte, uint8_t search_byte, uint8_t open, bool nocase) {
  const uint8_t closed = static_cast<uint8_t>(~open);
  return (file_byte & closed) == (search_byte & closed) ||
         (nocase && (upper(file_byte) & closed) == (search_byte & closed));
}

// A command as the parser leaves it.
struct ModelJob {
  std::string search;  // the decoded search bytes, plainly written letters upper-cased for nocase
  std::string replacement;     // the new bytes
  int64_t offset;              // from a hit's end to its patch position
  int16_t max_patches;         // the countdown of patches, -1 when the command gives no limit
  bool nocase;                 // letters match either case
  std::string wildcards = "";  // the open bits of each place of search, 0xFF for a wildcard;
                               // "" for none
  std::string kept = "";       // the kept bits of each place of replacement, 0xFF for a byte
                               // kept whole; "" for none
  bool listing = false;        // list the patches and write nothing
  int32_t expected_hits = -1;  // the hits the search must have, -1 for any
  bool anchored = false;       // the one hit may start only at anchor
  int64_t anchor = 0;          // where an anchored command's search text must stand
  bool done_check = false;     // k: with no hit, done when the applied form stands =N times
};

// One patch the model made: its bytes at a file position. A patch with kept bits is the piece
// from its first byte with a written bit to its last, the kept bits holding the file's.
struct ModelPatch {
  int64_t position;
  std::string bytes;  // empty for an empty new text
};

// What the model's run left.
struct ModelOutcome {
  std::string file;              // the file afterwards
  long patches;                  // patches made
  std::vector<ModelPatch> made;  // every patch that has bytes, in the order made
  bool failed;                   // the run ended at a patch whose end passed the size limit
  long hits_found;               // for a count of hits other than expected, the count; else -1
  std::string list;              // a listing's lines, $F for the target's name
  std::string failure;  // what the message of a wrong count says after the count: the places
                        // counted, or where the applied form stands
  std::string note;     // the line after the report line that says where the applied form of
                        // a search that found nothing stands, $F for the name; "" for none
  bool done = false;    // k found the command done
};

// The places as a message shows them: the first 16 in hexadecimal, ", ..." after them for more.
std::string shown_places(const std::vector<int64_t>& places);

// Where the applied form of the command stands in the file, as the starts of the hits it was made
// at: the search text with the new bytes laid where the patch puts them, kept bits as the search
// has them, open outside it; at most most places. None when the command searches or writes
// nothing, or its patch and hit are too far apart for one search text.
std::vector<int64_t> applied_places(const std::string& file, const ModelJob& command, long most);

// Runs the job over the file. A patch with bytes whose end would pass size_limit cannot be
// written: the run ends there, without it, as a real run ends with a failed write. A listing
// writes nothing and so never fails: it lays its patches over a copy of the file, as the
// overlay of a dry run does, so that its later hits and lines are those the run would find. A
// wrong count of hits ends the run before anything.
ModelOutcome reference_run(std::string file, const ModelJob& command,
                           int64_t size_limit = INT64_MAX);

// Whether a patch of the job writes any byte: its new text is neither empty nor all kept.
bool writes_bytes(const ModelJob& command);

// The hits of the job's search in the file from its start as the guard counts them: every hit, at
// most as many as one command visits, and no more than one past most; their starts into places
// when given.
long reference_hit_count(const std::string& file, const ModelJob& command, long most,
                         std::vector<int64_t>* places = nullptr);

// The job the parser made of a command, from its job and run settings.
ModelJob parsed_job(const PatchJob& job, const RunSettings& settings);

// The job the parser makes of a command text (conditions?search?new?).
ModelJob parsed_command(const std::string& command);

// Every count j for which the file holds exactly the first j patches of made, each whole, laid
// over before, and nothing else; in increasing order, empty when there is none. Linear in the
// patches' bytes and the files' sizes.
std::vector<long> prefixes_held(const std::string& before, const std::vector<ModelPatch>& made,
                                const std::string& file);

// The file of an entry whose target cannot be opened.
constexpr int kUnopened = -1;

// One entry of a command file as the model runs it: the index of its file, or kUnopened, and its
// job.
struct ModelEntry {
  int file;
  ModelJob job;
};

// What the model's run of a command file left.
struct ModelFileOutcome {
  std::vector<std::string> files;  // the files afterwards
  std::vector<long> patches;       // each entry's patches, made or listed, until one failed
  std::vector<std::string> lists;  // each entry's list lines, $F for its target's name
  long failed_entry;               // the entry whose guard did not hold, or -1
  long hits_found;                 // its count of hits, -1 when its target cannot be opened
  bool skipped = false;            // an entry was skipped, as its target cannot be opened
  std::string failure;             // and what its message says after the count
  std::vector<std::string> notes;  // each entry's line after its report line, $F for its name
  long done;                       // entries that k found done
};

// Runs the entries of a command file over the files, whole or not at all: the guards are
// checked first, each on the files as the entries before it leave them (a listing leaves them
// as they were), and when one does not hold nothing is written; a guard whose target cannot be
// opened does not hold, and an entry without one there is skipped. In a dry run every entry is a
// listing whose patches, but for those of an entry that lists anyway, the later entries see.
ModelFileOutcome reference_command_file(std::vector<std::string> files,
                                        const std::vector<ModelEntry>& entries, bool dry_run);
