// Parsing of a patch command: the conditions field, then the search and new texts.
#include <cstdio>
#include <cstring>

#include "command/command.h"
#include "command/numbers.h"
#include "common/ascii.h"
#include "common/errors.h"
#include "common/printable.h"
#include "platform/platform.h"

namespace {

char* skip_spaces(char* p) {
  while (is_ascii_space(*p)) ++p;
  return p;
}

// The conditions field being read: the command it starts, for the columns of the messages.
struct Conditions {
  const char* command;
  PatchJob& job;
  RunSettings& settings;
  int64_t* written_offset;
};

int column_of(const Conditions& field, const char* at) {
  return static_cast<int>(at - field.command) + 1;
}

// Ends the program with "unable to scan conditions field" and, after a colon, the item from from
// to to as typed and what is wrong with it.
[[noreturn]] void fail_item(const char* from, const char* to, const char* what) {
  fail(ExitCode::syntax_error, "unable to scan conditions field: %s %s",
       printable_bytes(from, static_cast<size_t>(to - from)).text, what);
}

// Where a number as typed ends: past blanks and a sign, then every hexadecimal digit and x.
const char* past_number(const char* p) {
  while (is_ascii_space(*p)) ++p;
  if (*p == '+' || *p == '-') ++p;
  while (digit_value(16, *p) >= 0 || *p == 'x' || *p == 'X') ++p;
  return p;
}

// Reads one number of the conditions field at p, of the item that starts at item. A number too
// wide for 64 bits is refused, and so is one followed at once by a digit its base cannot hold:
// +019 is no octal 1 then a decimal 9.
int read_condition_number(const char* item, const char* p, int64_t* value) {
  const int used = read_base0_number(p, value);
  if (used < 0) fail_item(item, past_number(p), "does not fit 64 bits");
  if (used > 0 && is_ascii_digit(p[used])) {
    char what[64];
    snprintf(what, sizeof what, "is octal after its leading 0, which has no digit %c", p[used]);
    fail_item(item, past_number(p + used), what);
  }
  return used;
}

// Ends the program for an item whose number is missing: a sign, "=", or 0x with no digit after.
[[noreturn]] void fail_no_number(const Conditions& field, const char* item) {
  const char* p = item;
  if (*p == '+' || *p == '-' || *p == '=') ++p;
  const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
  char what[64];
  snprintf(what, sizeof what, "at column %d is followed by no %s", column_of(field, item),
           hex ? "hexadecimal digit" : "number");
  fail_item(item, hex ? p + 2 : p, what);
}

// Ends the program for a number of the item from item to end outside the range from least to
// most.
void check_range(const char* item, const char* end, int64_t value, int64_t least, int64_t most) {
  if (value >= least && value <= most) return;
  char what[64];
  snprintf(what, sizeof what, "is %s than %lld", value < least ? "less" : "more",
           static_cast<long long>(value < least ? least : most));
  fail_item(item, end, what);
}

// Reads the number after "*" at item, which may be left out (and then means 0) and must fit -1,
// no limit, to 65,535; returns where it ends.
char* parse_max_patches(char* item, PatchJob& job) {
  constexpr int64_t kMostPatches = 65535;  // the most patches a limit can ask for
  int64_t limit = 0;
  char* end = item + 1 + read_condition_number(item, item + 1, &limit);
  check_range(item, end, limit, -1, kMostPatches);
  // Held in 16 bits, where 65,535 reads as -1, no limit: the hits are counted down from 65,535 too.
  job.max_patches = static_cast<int16_t>(static_cast<uint16_t>(limit));
  if (job.max_patches == 0) fail(ExitCode::syntax_error, "0 patches requested");
  return end;
}

// Reads the number of hits after "=" at item, which must be given and fit 0 to 65,535; returns
// where it ends.
char* parse_expected_hits(const Conditions& field, char* item) {
  constexpr int64_t kMostHits = 65535;  // the most hits one command visits
  int64_t hits = -1;
  const int used = read_condition_number(item, item + 1, &hits);
  if (used == 0) fail_no_number(field, item);
  char* end = item + 1 + used;
  check_range(item, end, hits, 0, kMostHits);
  field.job.expected_hits = static_cast<int32_t>(hits);
  return end;
}

// Ends the program for a character that starts no item, naming it and its column.
[[noreturn]] void fail_unexpected(const Conditions& field, const char* at) {
  const bool blank = *at == ' ';
  fail(ExitCode::syntax_error, "? expected: found %s at column %d",
       blank ? "a blank" : printable_bytes(at, 1).text, column_of(field, at));
}

// Reads the conditions field up to its closing "?" or the end of the command; returns where the
// scan stopped.
char* parse_conditions(const Conditions& field, char* p) {
  RunSettings& settings = field.settings;
  while (*p != '?' && *p != '\0') {
    char* start = p;
    char c = *p;
    if (c == '+' || c == '-' || (c >= '0' && c <= '9')) {
      p += read_condition_number(p, p, field.written_offset);
    } else if (c == '*') {
      p = parse_max_patches(p, field.job);
    } else if (c == 's' || c == 'S') {
      settings.confirming = false;
      p = skip_spaces(p + 1);
    } else if (c == 'i' || c == 'I') {
      settings.nocase = true;
      p = skip_spaces(p + 1);
    } else if (c == 'u' || c == 'U') {
      settings.undo = true;
      p = skip_spaces(p + 1);
    } else if (c == 'l' || c == 'L') {
      settings.listing = true;
      settings.confirming = false;
      p = skip_spaces(p + 1);
    } else if (c == 'a' || c == 'A') {
      settings.anchored = true;
      p = skip_spaces(p + 1);
    } else if (c == 'k' || c == 'K') {
      settings.done_check = true;
      p = skip_spaces(p + 1);
    } else if (c == '=') {
      p = parse_expected_hits(field, p);
    } else {
      fail_unexpected(field, p);
    }
    if (p == start) fail_no_number(field, start);
  }
  return p;
}

// Finds the "?" that closes a text, stepping over every character behind a backslash and over a
// signature's braces; the command ending first ends the program with the message, which names a
// signature left open.
char* find_text_end(const char* command, char* text, const char* message) {
  TextScan scan = TextScan::plain;
  const char* signature = nullptr;  // the backslash of the last signature begun
  for (char* p = text;; ++p) {
    if (*p == '\0') {
      if (scan != TextScan::signature) fail(ExitCode::syntax_error, "%s", message);
      fail(ExitCode::syntax_error, "%s: the %.3s at column %d has no closing }", message, signature,
           static_cast<int>(signature - command) + 1);
    }
    const TextScan before = scan;
    if (text_closes(&scan, *p)) return p;
    if (before == TextScan::signature_next && scan == TextScan::signature) signature = p - 2;
  }
}

// The mask of a decoded text, or nullptr when it leaves no bit open, so that plain texts take the
// plain paths of the engine.
const uint8_t* mask_if_any(const uint8_t* mask, int16_t length) {
  for (int i = 0; i < length; ++i) {
    if (mask[i] != 0) return mask;
  }
  return nullptr;
}

// Upper-cases the letters of a text in escape notation but those of its signatures, whose digits
// are of either case, so that a message shows them as typed.
void upper_case_letters(char* text) {
  TextScan scan = TextScan::plain;
  for (; *text != '\0'; ++text) {
    if (scan != TextScan::signature) {
      *text = static_cast<char>(ascii_upper(static_cast<uint8_t>(*text)));
    }
    (void)text_closes(&scan, *text);
  }
}

}  // namespace

void parse_command(char* command, PatchJob& job, RunSettings& settings, TextMasks& masks) {
  settings = RunSettings{.confirming = true,
                         .nocase = false,
                         .listing = false,
                         .undo = false,
                         .anchored = false,
                         .done_check = false};
  job = PatchJob{.search_text = nullptr,
                 .new_text = nullptr,
                 .search_mask = nullptr,
                 .new_mask = nullptr,
                 .new_length = 0,
                 .search_length = 0,
                 .max_patches = -1,
                 .patches_made = 0,
                 .hits_left = -1,
                 .offset = 0,
                 .expected_hits = -1,
                 .anchor = 0};

  // cmd.exe passes a command's single quotes on: one typed as for a POSIX shell is told how to
  // quote there.
  if (platform_windows && command[0] == '\'') {
    fail(ExitCode::syntax_error,
         "? expected: cmd.exe keeps single quotes; give the command in double quotes there, in a "
         "command file without quotes");
  }
  int64_t written_offset = 0;
  char* p = parse_conditions({command, job, settings, &written_offset}, command);
  if (*p != '?') fail(ExitCode::syntax_error, "unexpected end of search text");
  char* search = p + 1;
  char* search_end = find_text_end(command, search, "unexpected end of search text");
  *search_end = '\0';
  char* replacement = search_end + 1;
  char* replacement_end = find_text_end(command, replacement, "unexpected end of new text");
  *replacement_end = '\0';

  // A wildcard's "." or "?" is no letter, so upper-casing leaves it alone.
  if (settings.nocase) upper_case_letters(search);
  job.search_length = decode_text(search, masks.search, static_cast<int>(search - command) + 1);
  job.new_length =
      decode_text(replacement, masks.replacement, static_cast<int>(replacement - command) + 1);
  job.search_text = reinterpret_cast<const uint8_t*>(search);
  job.new_text = reinterpret_cast<const uint8_t*>(replacement);
  job.search_mask = mask_if_any(masks.search, job.search_length);
  job.new_mask = mask_if_any(masks.replacement, job.new_length);
  // A search that gives no bytes, also one that is not empty as typed, visits one position.
  if (job.search_length == 0) job.hits_left = 1;
  // k tells a command done by the count of its applied form, which =N gives, and which a search
  // text is needed for.
  if (settings.done_check && job.expected_hits < 0) {
    fail(ExitCode::syntax_error, "unable to scan conditions field: k needs =N");
  }
  if (settings.done_check && job.search_length == 0) {
    fail(ExitCode::syntax_error, "unable to scan conditions field: k needs a search text");
  }
  // With a, the offset is where the hit must start, and the patch goes to that hit's start.
  if (settings.anchored) {
    if (job.search_length == 0) {
      fail(ExitCode::syntax_error, "unable to scan conditions field: a needs a search text");
    }
    job.anchor = written_offset;
    job.offset = -job.search_length;
    return;
  }
  if (__builtin_sub_overflow(written_offset, int64_t{job.search_length}, &job.offset)) {
    fail(ExitCode::syntax_error,
         "unable to scan conditions field: the offset %lld less the search text's length, %d, "
         "does not fit 64 bits",
         static_cast<long long>(written_offset), job.search_length);
  }
}

bool command_lists(const char* command) {
  for (const char* p = command; *p != '?' && *p != '\0'; ++p) {
    if (*p == 'l' || *p == 'L') return true;
  }
  return false;
}
