// Command files: the entry reader and the run over all entries.
#include "command/command_file.h"

#include <cctype>

#include "command/command.h"
#include "common/state.h"
#include "patch/patch.h"
#include "platform/platform.h"

namespace {

constexpr int kSyntaxError = -5;
constexpr int kFileNotOpened = -4;
constexpr int kFieldReads = 1022;  // characters one field may take from the file
constexpr int kCtrlZ = 0x1A;       // ends a text file written on DOS or Windows

// The command file being read, with one character of look-ahead at each level: the raw one
// behind a carriage return, and the text one that peek_char returns.
struct Reader {
  FILE* file;     // the open command file
  int raw_ahead;  // a byte read after a carriage return and not yet used, or kNone
  int ahead;      // a text character peeked and not yet read, or kNone
  bool ended;     // the end of the file was met, by a Ctrl-Z or otherwise
};
constexpr int kNone = -2;
Reader reader;

int read_raw() {
  int c = reader.raw_ahead;
  if (c == kNone) return getc(reader.file);
  reader.raw_ahead = kNone;
  return c;
}

// Reads one character as a text file: a carriage return before a newline is dropped, and a
// Ctrl-Z is the end of the file; after the end every read gives EOF.
int read_char() {
  if (reader.ahead != kNone) {
    int c = reader.ahead;
    reader.ahead = kNone;
    return c;
  }
  if (reader.ended) return EOF;
  int c = read_raw();
  if (c == '\r') {
    int next = read_raw();
    if (next == '\n') return '\n';
    reader.raw_ahead = next;
  }
  if (c == kCtrlZ || c == EOF) {
    reader.ended = true;
    return EOF;
  }
  return c;
}

int peek_char() {
  if (reader.ahead == kNone) reader.ahead = read_char();
  return reader.ahead;
}

bool is_space(int c) {
  return c != EOF && isspace(c) != 0;
}

void skip_spaces() {
  while (is_space(peek_char())) read_char();
}

void skip_comments() {
  for (;;) {
    skip_spaces();
    if (peek_char() != ';') return;
    for (int c; (c = peek_char()) != '\n' && c != EOF;) read_char();
  }
}

// A NUL byte would end the name or the command text early: the name would open another file and
// the command would fail with a misleading message, so an entry may not hold one.
void refuse_nul(int c) {
  if (c == '\0') complain(kSyntaxError, "NUL byte in command file");
}

// The command text being assembled, with a check that it fits its buffer.
struct Output {
  char* text;
  int length;
};

void put(Output* out, char c) {
  refuse_nul(c);
  if (out->length >= kCommandTextSize - 1) {
    complain(kSyntaxError, "command in command file longer than %d characters",
             kCommandTextSize - 1);
  }
  out->text[out->length++] = c;
}

// Reads the target name as a word without white space, then the white space after it.
bool read_name(char* name) {
  int length = 0;
  for (int c; !is_space(c = peek_char()) && c != EOF;) {
    if (length >= kNameSize - 1) {
      complain(kSyntaxError, "file name in command file longer than %d characters", kNameSize - 1);
    }
    refuse_nul(c);
    name[length++] = static_cast<char>(read_char());
  }
  name[length] = '\0';
  skip_spaces();
  return length > 0;
}

// Reads one field up to its "?" into the output, newlines dropped; in a text, a backslash
// brings the character after it along unchecked. Returns the last character read.
int read_field(Output* out, bool is_text) {
  int c = EOF;
  for (int reads = 0; reads < kFieldReads;) {
    c = read_char();
    ++reads;
    if (c == '?' || c == EOF) break;
    if (c == '\n') continue;
    put(out, static_cast<char>(c));
    if (is_text && c == '\\') {
      c = read_char();
      ++reads;
      if (c == EOF) break;
      put(out, static_cast<char>(c));
    }
  }
  put(out, '?');
  return c;
}

}  // namespace

int read_command(FILE* file, char* name, char* command) {
  if (reader.file != file) reader = Reader{file, kNone, kNone, false};
  skip_comments();
  if (!read_name(name)) return -1;
  Output out = {command, 0};
  read_field(&out, false);
  read_field(&out, true);
  int last = read_field(&out, true);
  out.text[out.length] = '\0';
  if (last == EOF) complain(kSyntaxError, "unexpected end of command file");
  return 0;
}

long run_command_file(const char* name) {
  FILE* file = platform_open_command_file(name);
  if (file == nullptr) {
    complain(0, "cannot open file %s", name);
    end_program(kFileNotOpened);
  }
  long total = 0;
  while (read_command(file, target_name, command_text) == 0) {
    if (!open_target(&target, target_name)) continue;
    parse_command(command_text, &job, &settings);
    run_job(&target, target_name, &job);
    close_target(&target, job.patches_made);
    total += job.patches_made;
  }
  close_command_file(file);
  return total;
}

void close_command_file(FILE* file) {
  fclose(file);
  reader.file = nullptr;
}
