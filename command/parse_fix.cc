// Parsing of a command file's fix entry: its words, as the reader gives them.
#include <cstring>

#include "command/command.h"
#include "command/numbers.h"
#include "common/ascii.h"
#include "common/errors.h"
#include "common/printable.h"

namespace {

// The longest word of an entry that a message shows or the parser looks at; no word that means
// something comes near it.
constexpr size_t kWordSize = 64;

// One word of the text, cut to kWordSize - 1 characters.
struct Word {
  char text[kWordSize];
  bool cut;  // the word was longer
};

// Copies the word that starts at p into word; returns where it ends.
const char* next_word(const char* p, Word* word) {
  size_t length = 0;
  word->cut = false;
  for (; *p != '\0' && !is_ascii_space(*p); ++p) {
    if (length == kWordSize - 1) {
      word->cut = true;
      continue;
    }
    word->text[length++] = *p;
  }
  word->text[length] = '\0';
  while (is_ascii_space(*p)) ++p;
  return p;
}

// Ends the program for a word that has no place where it stands.
[[noreturn]] void refuse_word(const Word& word, const char* expected) {
  if (word.text[0] == '\0') fail(ExitCode::syntax_error, "%s expected in fix entry", expected);
  fail(ExitCode::syntax_error, "%s expected in fix entry, not %s%s", expected,
       printable(word.text).text, word.cut ? "..." : "");
}

// Whether the text starts with "end", in either case.
bool starts_with_end(const char* p) {
  return ascii_lower(static_cast<uint8_t>(p[0])) == 'e' &&
         ascii_lower(static_cast<uint8_t>(p[1])) == 'n' &&
         ascii_lower(static_cast<uint8_t>(p[2])) == 'd';
}

// Reads a number in the forms of the conditions field, without a sign: decimal, hexadecimal
// after 0x, octal after 0; one that does not fit 64 bits, or that a digit its base cannot hold
// follows, is none. Returns the characters used, 0 for none.
int read_plain_number(const char* p, int64_t* value) {
  if (!is_ascii_digit(*p)) return 0;
  const int used = read_base0_number(p, value);
  return used > 0 && !is_ascii_digit(p[used]) ? used : 0;
}

// Reads a place, a number or "end" with an optional "-N", from p; returns the characters used,
// 0 for none. A "-" after end that no digit follows is left, as it may end a range's first place.
int read_place(const char* p, FixPlace* place) {
  if (!starts_with_end(p)) {
    place->from_end = false;
    return read_plain_number(p, &place->value);
  }
  place->from_end = true;
  place->value = 0;
  if (p[3] != '-' || !is_ascii_digit(p[4])) return 3;
  const int used = read_plain_number(p + 4, &place->value);
  return used > 0 ? 4 + used : 0;
}

// Reads the range FROM-TO, the whole word; false when the word is none.
bool read_range(const char* word, FixEntry& entry) {
  const int first = read_place(word, &entry.from);
  if (first == 0 || word[first] != '-') return false;
  const int last = read_place(word + first + 1, &entry.to);
  return last > 0 && word[first + 1 + last] == '\0';
}

// Reads the position @AT, the whole word; false when the word is none.
bool read_position(const char* word, FixEntry& entry) {
  if (word[0] != '@') return false;
  const int used = read_place(word + 1, &entry.at);
  return used > 0 && word[1 + used] == '\0';
}

// Reads a letter word, u or l in either case, into the entry; false when the word is none.
bool read_letter(const Word& word, FixEntry& entry) {
  if (word.text[0] == '\0' || word.text[1] != '\0') return false;
  const uint8_t letter = ascii_lower(static_cast<uint8_t>(word.text[0]));
  if (letter == 'u') entry.undo = true;
  if (letter == 'l') entry.listing = true;
  return letter == 'u' || letter == 'l';
}

}  // namespace

bool is_fix_text(const char* command) {
  return strncmp(command, "fix", 3) == 0 && strchr(command, '?') == nullptr;
}

void parse_fix(const char* command, FixEntry& entry) {
  entry = FixEntry{.kind = FixKind::crc32le,
                   .from = {0, false},
                   .to = {0, false},
                   .at = {0, false},
                   .force = false,
                   .undo = false,
                   .listing = false};
  Word word;
  const char* p = next_word(command, &word);
  entry.force = strcmp(word.text, "fix!") == 0;
  p = next_word(p, &word);
  if (word.text[0] == '\0') refuse_word(word, "algorithm");
  if (word.cut || !fix_kind_of(word.text, &entry.kind)) {
    fail(ExitCode::syntax_error, "unknown fix algorithm %s%s", printable(word.text).text,
         word.cut ? "..." : "");
  }
  if (!fix_kind_is_structure(entry.kind)) {
    p = next_word(p, &word);
    if (word.cut || !read_range(word.text, entry)) refuse_word(word, "range FROM-TO");
    p = next_word(p, &word);
    if (word.cut || !read_position(word.text, entry)) refuse_word(word, "position @AT");
  }
  while (*p != '\0') {
    p = next_word(p, &word);
    if (word.cut || !read_letter(word, entry)) refuse_word(word, "u, l or the end of the line");
  }
}
