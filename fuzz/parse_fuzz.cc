// Fuzz target: parse_command and decode_text on arbitrary texts.
#include <cstring>
#include <tuple>

#include "command/command.h"
#include "common/common.h"
#include "fuzz/fuzz_support.h"
#include "test/program_end.h"

namespace {

// A text for decode_text directly, longer than any command so that its length check is reached.
char text[2 * kCommandTextSize];
uint8_t mask[kCommandTextSize];  // the open bits of its bytes
// A command for parse_command, and what it fills.
char command_text[kCommandTextSize];
PatchJob job;
RunSettings settings;
TextMasks masks;

// Copies the input into a text buffer as a NUL-terminated text, cut to fit; returns its length.
size_t copy_text(char* buffer, size_t buffer_size, const uint8_t* data, size_t size) {
  if (size >= buffer_size) size = buffer_size - 1;
  memcpy(buffer, data, size);
  buffer[size] = '\0';
  return strlen(buffer);
}

// A parse either ends with a syntax error or leaves both decoded texts inside their own fields.
void parse(const uint8_t* data, size_t size) {
  const size_t length = copy_text(command_text, sizeof command_text, data, size);
  try {
    parse_command(command_text, job, settings, masks);
  } catch (const ProgramEnd& end) {
    check(ended_with(end, ExitCode::syntax_error));
    return;
  }
  const auto* start = reinterpret_cast<const uint8_t*>(command_text);
  check(job.search_length >= 0 && job.new_length >= 0);
  check(job.search_text >= start && job.search_text + job.search_length < job.new_text);
  check(job.new_text + job.new_length <= start + length);
  check((job.hits_left == 1) == (job.search_length == 0));
  // A text has a mask only when a bit of it is open, and its bytes are 0 at those bits.
  for (const auto& [bytes, open_bits, text_length] :
       {std::tuple{job.search_text, job.search_mask, job.search_length},
        std::tuple{job.new_text, job.new_mask, job.new_length}}) {
    bool open = false;
    for (int i = 0; open_bits != nullptr && i < text_length; ++i) {
      open = open || open_bits[i] != 0;
      check((bytes[i] & open_bits[i]) == 0);
    }
    check(open == (open_bits != nullptr));
  }
  // An anchored command searches for bytes and patches where they start.
  if (settings.anchored) check(job.search_length > 0 && job.offset == -job.search_length);
}

// Decoding never gives more bytes than the text has characters, as it works in place, and gives
// each of them a mask.
void decode(const uint8_t* data, size_t size) {
  const size_t length = copy_text(text, sizeof text, data, size);
  try {
    int16_t decoded = decode_text(text, mask, 1);
    check(decoded >= 0 && static_cast<size_t>(decoded) <= length);
    // A byte is 0 at every bit its mask leaves open, a wildcard's whole byte among them.
    for (int i = 0; i < decoded; ++i) check((static_cast<uint8_t>(text[i]) & mask[i]) == 0);
  } catch (const ProgramEnd& end) {
    check(ended_with(end, ExitCode::syntax_error));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  parse(data, size);
  decode(data, size);
  return 0;
}
