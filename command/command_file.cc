// Command files: the entry reader and the run over all entries.
#include "command/command_file.h"

#include <cerrno>
#include <cstring>

#include "command/command.h"
#include "common/ascii.h"
#include "common/errors.h"
#include "common/printable.h"
#include "patch/context.h"
#include "patch/patch.h"
#include "platform/platform.h"

namespace {

constexpr int kFieldReads = 1022;  // characters one field may take from the file
constexpr int kCtrlZ = 0x1A;       // ends a text file written on DOS or Windows

// Reads one character as from a text file: a carriage return directly before a newline is
// dropped, and a Ctrl-Z is the end of the file. The reader keeps no state of its own: the byte
// read after a carriage return and a Ctrl-Z met are pushed back into the stream, so every later
// read sees them again and a stream once ended stays ended. Each push-back follows a read at
// once and is read again before the next one, so the one push-back that C guarantees suffices.
int read_char(FILE* file) {
  int c = getc(file);
  if (c == '\r') {
    int next = getc(file);
    if (next == '\n') return '\n';
    if (next != EOF) ungetc(next, file);
  } else if (c == kCtrlZ) {
    ungetc(c, file);
    return EOF;
  }
  return c;
}

// Reads past white space and returns the first other character, or EOF.
int skip_spaces(FILE* file) {
  int c = read_char(file);
  while (is_ascii_space(c)) c = read_char(file);
  return c;
}

// Reads past white space and comment lines, where an entry may begin; returns the entry's
// first character, or EOF.
int skip_comments(FILE* file) {
  int c = skip_spaces(file);
  while (c == ';') {
    while (c != '\n' && c != EOF) c = read_char(file);
    if (c == EOF) return EOF;
    c = skip_spaces(file);
  }
  return c;
}

// A NUL byte would end the name or the command text early: the name would open another file and
// the command would fail with a misleading message, so an entry may not hold one.
void refuse_nul(int c) {
  if (c == '\0') fail(ExitCode::syntax_error, "NUL byte in command file");
}

// Reads the target name, a word without white space that begins with c after the length
// characters already in name, and the white space after it. Returns the first character behind
// that white space, or EOF.
int read_name(FILE* file, int c, char* name, int length) {
  for (; c != EOF && !is_ascii_space(c); c = read_char(file)) {
    if (length == kNameSize - 1) {
      fail(ExitCode::syntax_error, "file name in command file longer than %d characters",
           kNameSize - 1);
    }
    refuse_nul(c);
    name[length++] = static_cast<char>(c);
  }
  name[length] = '\0';
  return c == EOF ? EOF : skip_spaces(file);
}

// The command text being assembled for the named target.
struct Output {
  char* text;        // the command-text buffer, kCommandTextSize bytes
  int length;        // characters stored so far
  const char* name;  // the entry's target, for the message when the text does not fit
};

// Stores one character, always leaving room for the terminating NUL.
void put(Output* out, char c) {
  refuse_nul(c);
  if (out->length == kCommandTextSize - 1) {
    fail(ExitCode::syntax_error, "command for %s in command file longer than %d characters",
         printable(out->name), kCommandTextSize - 1);
  }
  out->text[out->length++] = c;
}

// Reads one field up to its "?" into the output and stores the "?": newlines are dropped, and
// in a text a backslash brings the character after it along unchecked. The field ends as well
// when it has taken kFieldReads characters, but a backslash as the last of them still brings
// its companion. Returns the last character read.
int read_field(FILE* file, Output* out, bool is_text) {
  int c = EOF;
  for (int reads = 0; reads < kFieldReads;) {
    c = read_char(file);
    ++reads;
    if (c == '?' || c == EOF) break;
    if (c == '\n') continue;
    put(out, static_cast<char>(c));
    if (is_text && c == '\\') {
      c = read_char(file);
      ++reads;
      if (c == EOF) break;
      put(out, static_cast<char>(c));
    }
  }
  put(out, '?');
  return c;
}

// Reads an entry whose name begins with c after the length characters already in name.
int read_entry(FILE* file, int c, char* name, int length, char* command) {
  int first = read_name(file, c, name, length);
  // The conditions field begins with the character that ended the white space. It was a plain
  // byte of the stream, so the stream can take it back and the field reads it as its first.
  if (first != EOF) ungetc(first, file);
  Output out = {command, 0, name};
  read_field(file, &out, false);
  read_field(file, &out, true);
  int last = read_field(file, &out, true);
  out.text[out.length] = '\0';
  if (last == EOF) fail(ExitCode::syntax_error, "unexpected end of command file");
  return 0;
}

}  // namespace

int read_command(FILE* file, char* name, char* command) {
  const int first = skip_comments(file);
  if (first == EOF) return -1;
  return read_entry(file, first, name, 0, command);
}

int read_first_command(FILE* file, char* name, char* command) {
  // Windows editors start a UTF-8 text with this mark.
  constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
  int matched = 0;
  int c = EOF;
  while (matched < 3 && (c = getc(file)) == kByteOrderMark[matched]) ++matched;
  if (matched == 3) return read_command(file, name, command);
  // The byte that ended the match goes back; the part of a mark before it, neither white space
  // nor a comment's ";", begins the first name. So no more than one byte is pushed back.
  if (c != EOF) ungetc(c, file);
  if (matched == 0) return read_command(file, name, command);
  memcpy(name, kByteOrderMark, static_cast<size_t>(matched));
  return read_entry(file, read_char(file), name, matched, command);
}

FileRunResult run_command_file(Run& run, const char* name) {
  FILE* file = platform_open_command_file(name);
  if (file == nullptr) {
    const int reason = errno;
    fail(ExitCode::command_file_not_opened, "cannot open file %s: %s", printable(name),
         system_reason(reason));
  }
  // A file that several entries patch is flushed to disk once, at the end; each entry's report
  // line follows its writes.
  defer_flushes(run);
  FileRunResult result = {0, false};
  for (int got = read_first_command(file, run.target_name, run.command_text); got == 0;
       got = read_command(file, run.target_name, run.command_text)) {
    const long patches = run_command(run, run.target_name, run.command_text);
    if (patches > 0) result.patches += patches;
    if (patches < 0) result.skipped = true;
  }
  fclose(file);
  flush_waiting_or_end(run.flushes);
  return result;
}
