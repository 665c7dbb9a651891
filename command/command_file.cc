// Command files: the entry reader and the run over all entries.
#include "command/command_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "command/command.h"
#include "command/copy.h"
#include "command/identity.h"
#include "common/ascii.h"
#include "common/errors.h"
#include "common/printable.h"
#include "hits/group.h"
#include "modes/context.h"
#include "modes/fix.h"
#include "modes/guard.h"
#include "modes/run_job.h"
#include "platform/platform.h"
#include "target/overlay.h"
#include "target/target.h"
#include "target/undo.h"
#include "target/undo_check.h"

namespace {

constexpr int kFieldReads = 1022;  // characters one field may take from the file
constexpr int kCtrlZ = 0x1A;       // ends a text file written on DOS or Windows

// Reads one character as from a text file: a carriage return directly before a newline is
// dropped, and a Ctrl-Z is the end of the file. Beside the count of lines the reader keeps no
// state but its place in the copy: the byte after a carriage return and a Ctrl-Z met are left
// there, so that the next read sees them again and a file once ended stays ended. A newline is
// read once, so each counts once.
int read_char(CommandReader& reader) {
  int c = copy_byte(*reader.copy, reader.at);
  if (c == kCtrlZ) return EOF;
  if (c != EOF) ++reader.at;
  if (c == '\r' && copy_byte(*reader.copy, reader.at) == '\n') {
    ++reader.at;
    c = '\n';
  }
  if (c == '\n') ++reader.line;
  return c;
}

// Reads past white space and returns the first other character, or EOF.
int skip_spaces(CommandReader& reader) {
  int c = read_char(reader);
  while (is_ascii_space(c)) c = read_char(reader);
  return c;
}

// Reads past white space and comment lines, where an entry may begin; returns the entry's
// first character, or EOF.
int skip_comments(CommandReader& reader) {
  int c = skip_spaces(reader);
  while (c == ';') {
    while (c != '\n' && c != EOF) c = read_char(reader);
    if (c == EOF) return EOF;
    c = skip_spaces(reader);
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
int read_name(CommandReader& reader, int c, char* name, int length) {
  for (; c != EOF && !is_ascii_space(c); c = read_char(reader)) {
    if (length == kNameSize - 1) {
      fail(ExitCode::syntax_error, "file name in command file longer than %d characters",
           kNameSize - 1);
    }
    refuse_nul(c);
    name[length++] = static_cast<char>(c);
  }
  name[length] = '\0';
  return c == EOF ? EOF : skip_spaces(reader);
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
         printable(out->name).text, kCommandTextSize - 1);
  }
  out->text[out->length++] = c;
}

// No character read yet.
constexpr int kNothingRead = -2;

// Reads one field up to its "?" into the output and stores the "?": newlines are dropped, and
// in a text a backslash brings the character after it along unchecked and a signature's braces
// the "?" inside them. The field ends as well when it has taken kFieldReads characters, but a
// backslash as the last of them still brings its companion. A field whose start was read already
// has taken reads characters, and the next may have been read too, as read. Returns the last
// character read.
int read_field(CommandReader& reader, Output* out, bool is_text, int reads = 0,
               int read = kNothingRead) {
  int c = EOF;
  TextScan scan = TextScan::plain;
  for (; reads < kFieldReads || scan == TextScan::escaped; ++reads) {
    c = read != kNothingRead ? read : read_char(reader);
    read = kNothingRead;
    if (c == EOF) break;
    if (c == '\n' && scan != TextScan::escaped) continue;
    if (is_text ? text_closes(&scan, static_cast<char>(c)) : c == '?') break;
    put(out, static_cast<char>(c));
  }
  put(out, '?');
  return c;
}

// Reads the rest of an identity line, from its "!" on, to the end of its line into the command
// text.
void read_identity(CommandReader& reader, const char* name, char* command) {
  Output out = {command, 0, name};
  put(&out, '!');
  for (int c = read_char(reader); c != '\n' && c != EOF; c = read_char(reader)) {
    put(&out, static_cast<char>(c));
  }
  out.text[out.length] = '\0';
}

// Reads the rest of a fix entry's line, up to a comment, into the output as its words, each
// after one blank; a "?" has no place in it.
void read_fix_line(CommandReader& reader, Output* out) {
  bool blank = true;  // the last character read was white space
  for (int c = read_char(reader); c != '\n' && c != EOF; c = read_char(reader)) {
    if (c == ';') {
      while (c != '\n' && c != EOF) c = read_char(reader);
      break;
    }
    if (c == '?') fail(ExitCode::syntax_error, "? in fix entry");
    if (is_ascii_space(c)) {
      blank = true;
      continue;
    }
    if (blank) put(out, ' ');
    blank = false;
    put(out, static_cast<char>(c));
  }
}

// Reads the conditions field, or the rest of a fix entry: an entry whose field begins with the
// word "fix" or "fix!" and white space or the end of the file is one, which runs to the end of
// its line. Returns whether the entry is a fix entry, whose text is then complete.
bool read_conditions(CommandReader& reader, Output* out) {
  constexpr char kFixWord[] = "fix!";
  int matched = 0;
  int c = read_char(reader);
  // The word's characters are stored as the field's would be, so that an entry that is no fix
  // entry goes on from there.
  for (; matched < 4 && c == kFixWord[matched]; c = read_char(reader)) {
    put(out, kFixWord[matched++]);
  }
  if (matched < 3 || (!is_ascii_space(c) && c != EOF)) {
    read_field(reader, out, false, matched, c);
    return false;
  }
  if (c != '\n' && c != EOF) read_fix_line(reader, out);
  out->text[out->length] = '\0';
  return true;
}

// Reads an entry whose name begins with c after the length characters already in name: a
// command, a fix entry, or an identity line, whose "!" follows the name. A failure from here on,
// reading the entry, parsing or running it, names its first line.
int read_entry(CommandReader& reader, int c, char* name, int length, char* command) {
  if (reader.place != nullptr) *reader.place = {reader.name, reader.line};
  int first = read_name(reader, c, name, length);
  if (first == '!') {
    read_identity(reader, name, command);
    return 0;
  }
  // The conditions field begins with the character that ended the white space. It was a plain
  // byte of the copy, one place back, so the field reads it again as its first.
  if (first != EOF) --reader.at;
  Output out = {command, 0, name};
  if (read_conditions(reader, &out)) return 0;
  read_field(reader, &out, true);
  int last = read_field(reader, &out, true);
  out.text[out.length] = '\0';
  if (last == EOF && reader.torn) {
    if (reader.place != nullptr) *reader.place = {nullptr, 0};
    return -1;
  }
  if (last == EOF) fail(ExitCode::syntax_error, "unexpected end of command file");
  return 0;
}

}  // namespace

int read_command(CommandReader& reader, char* name, char* command) {
  const int first = skip_comments(reader);
  if (first == EOF) {
    if (reader.place != nullptr) *reader.place = {nullptr, 0};
    return -1;
  }
  if (reader.folder > 0) memcpy(name, reader.name, reader.folder);
  return read_entry(reader, first, name, static_cast<int>(reader.folder), command);
}

int read_first_command(CommandReader& reader, char* name, char* command) {
  // Windows editors start a UTF-8 text with this mark.
  constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
  int matched = 0;
  while (matched < 3 && copy_byte(*reader.copy, reader.at) == kByteOrderMark[matched]) {
    ++reader.at;
    ++matched;
  }
  if (matched == 3 || matched == 0) return read_command(reader, name, command);
  // The part of a mark before the byte that ended the match, neither white space nor a
  // comment's ";", begins the first name.
  memcpy(name, kByteOrderMark, static_cast<size_t>(matched));
  return read_entry(reader, read_char(reader), name, matched, command);
}

namespace {

// Reads the next entry of a pass over the command file into the run, the first of the pass, at
// the start of the file, as read_first_command does; false when the file holds no more.
bool next_entry(Run& run, CommandReader& reader, long entry) {
  return (entry == 0 ? read_first_command : read_command)(reader, run.target_name,
                                                          run.command_text) == 0;
}

// Reads the command file's copy from its start again.
void rewind_reader(CommandReader& reader) {
  reader.at = 0;
  reader.line = 1;
}

// Reads and parses every entry, so that a syntax error anywhere, or a u on a target whose undo
// file cannot be written or taken, ends the run before anything is written, and notes for each
// file that an entry with a guard, an identity line or a fix entry names the last such entry,
// starting a record for each fix entry. Returns whether any entry has one or is one.
bool check_syntax(Run& run, CommandReader& reader) {
  bool guarded = false;
  run.fixes.count = 0;
  for (long entry = 0; next_entry(run, reader, entry); ++entry) {
    if (is_identity(run.command_text)) {
      (void)parse_identity(run.command_text);
    } else if (is_fix_text(run.command_text)) {
      FixEntry fix;
      parse_fix(run.command_text, fix);
      if (fix.undo && !fix.listing) check_undo_files(run.target.undo, run.target_name, run.flushes);
      if (run.fixes.count == kFixEntries) {
        fail(ExitCode::syntax_error, "more than %d fix entries in one command file", kFixEntries);
      }
      run.fixes.records[run.fixes.count++] = FixRecord{};
    } else {
      parse_command(run.command_text, run.job, run.settings, run.masks);
      check_json_command(run);
      if (run.settings.undo && !run.settings.listing) {
        check_undo_files(run.target.undo, run.target_name, run.flushes);
      }
      if (run.job.expected_hits < 0) continue;
    }
    guarded = true;
    // A target that is not there now has no place in the overlay; the dry pass ends at its guard.
    FileId id;
    if (!platform_name_id(run.target_name, &id)) continue;
    const int file = overlay_file(run.overlay, id);
    if (file < 0) end_overlay_full(OverlayLimit::files);
    run.overlay.files[file].last_guard = entry;
  }
  rewind_reader(reader);
  return guarded;
}

// The dry pass's part of an identity line: checks it over the overlay, unless a confirming
// entry on its file came before, whose answers the run alone knows: a plain line is then left
// to the run, and a !result line, which the run does not check, cannot be checked at all. Like
// a guard, a line whose target cannot be opened cannot hold.
void check_foreseen_identity(Run& run) {
  const Identity identity = parse_identity(run.command_text);
  const int reason = platform_target_error(run.target_name, true);
  if (reason != 0) {
    fail(ExitCode::not_that_file, "cannot check the identity of %s: cannot open file %s: %s",
         printable(run.target_name).text, printable(run.target_name).text, system_reason(reason));
  }
  FileId id;
  const int file = platform_name_id(run.target_name, &id) ? overlay_find_file(run.overlay, id) : -1;
  const bool unforeseen = file >= 0 && run.overlay.files[file].unforeseen;
  if (unforeseen && identity.result) {
    fail(ExitCode::not_that_file,
         "%s !result cannot be checked before the run, as a confirming entry on the file comes "
         "before it",
         printable(run.target_name).text);
  }
  if (!unforeseen) (void)check_identity(run, run.target_name, identity);
  platform_release_stop_signals();
}

// The dry pass's part of the fix entry whose index among them is fix. One whose target cannot be
// opened as the run opens it cannot be checked; on a file that the overlay knows it is checked
// and summed there, also after a confirming entry on the file, whose answers leave its sum to the
// run but not the check of its stored value, which holds the value before any patch.
void check_fix_entry(Run& run, long entry, int fix) {
  FixEntry parsed;
  parse_fix(run.command_text, parsed);
  const int reason = platform_target_error(run.target_name, parsed.listing || run.dry_run);
  if (reason != 0) end_unopened_fix(parsed, run.target_name, reason);
  FileId id;
  if (!platform_name_id(run.target_name, &id)) return;
  const int file = overlay_find_file(run.overlay, id);
  if (file < 0) return;
  const OverlayFile& known = run.overlay.files[file];
  if (!open_target(run, run.target_name, TargetAccess::read)) return;
  check_fix(run, parsed, run.fixes.records[fix], !known.unforeseen, entry < known.last_guard);
  close_target(run.target, run.scan, run.flushes);
  platform_release_stop_signals();
}

// The dry pass's part of one entry; fix is its index among the fix entries, -1 for any other. A
// guard whose target cannot be opened as the entry opens it, for writing or, in a listing or a
// dry run, for reading, cannot hold. On a file where a guard or a fix entry follows, it counts
// the entry's hits when it has a guard, and runs it silently into the overlay when a later entry
// can see its patches; a listing's reach no later entry, and a confirming entry's answers cannot
// be foreseen, so that the guards after it on its file are left to the run.
void check_entry(Run& run, long entry, int fix) {
  if (is_identity(run.command_text)) {
    check_foreseen_identity(run);
    return;
  }
  if (fix >= 0) {
    check_fix_entry(run, entry, fix);
    return;
  }
  parse_command(run.command_text, run.job, run.settings, run.masks);
  const RunSettings& settings = run.settings;
  if (run.job.expected_hits >= 0) {
    const int reason = platform_target_error(run.target_name, settings.listing || run.dry_run);
    if (reason != 0) end_unopened_guard(run.job, run.target_name, reason);
  }
  FileId id;
  if (!platform_name_id(run.target_name, &id)) return;
  const int file = overlay_find_file(run.overlay, id);
  if (file < 0) return;
  OverlayFile& known = run.overlay.files[file];
  if (known.unforeseen || entry > known.last_guard) return;
  if (!open_target(run, run.target_name, TargetAccess::read)) return;
  if (!settings.confirming && !settings.listing && entry < known.last_guard) {
    run_job(run);
  } else {
    check_hit_count(run);
    if (settings.confirming) known.unforeseen = true;
  }
  close_target(run.target, run.scan, run.flushes);
  platform_release_stop_signals();
}

// The index among the fix entries of the entry read, counting them in fixes, or -1 when it is
// no fix entry.
int fix_index(const Run& run, int* fixes) {
  return is_fix_text(run.command_text) ? (*fixes)++ : -1;
}

// The dry pass: checks every guard, identity line and fix entry on the files as the entries
// before it leave them, and ends the program at one that fails, before anything is written.
void check_guards(Run& run, CommandReader& reader) {
  run.checking = true;
  int fixes = 0;
  for (long entry = 0; next_entry(run, reader, entry); ++entry) {
    check_entry(run, entry, fix_index(run, &fixes));
  }
  run.checking = false;
  rewind_reader(reader);
}

// Adds the entry read to the group when it may join it: the group holds no entry, or entries on
// the same name, and has room; the command is one that joins groups; and the run may use worker
// threads and writes. A dry run lists every entry on its own. The command is parsed from a copy,
// as its text stays as read for the group and for a run of its own.
bool group_takes(Run& run) {
  Group& group = run.group;
  if (run.dry_run || run.scan.threads < 2) return false;
  if (group.count > 0 && strcmp(group.name, run.target_name) != 0) return false;
  char parsed[kCommandTextSize];
  memcpy(parsed, run.command_text, strlen(run.command_text) + 1);
  PatchJob job;
  RunSettings settings;
  TextMasks masks;
  parse_command(parsed, job, settings, masks);
  if (!add_to_group(group, run.command_text, job, settings)) return false;
  if (group.count == 1) memcpy(group.name, run.target_name, strlen(run.target_name) + 1);
  return true;
}

// Adds what a command made to the result: its patches, or that it was skipped.
void add_patches(FileRunResult* result, long patches) {
  if (patches > 0) result->patches += patches;
  if (patches < 0) result->skipped = true;
}

// Applies the group's entries in order to their target, opened once, after one pass of the
// workers for all their search texts; each entry's report line follows its patches, the stamp
// back. Returns the entries applied so: none when the pass cannot be made or the group has no
// room for their patches, which leaves each to a run of its own; and the first when the target
// cannot be opened, which has been said as that entry's run would say it.
int apply_group(Run& run, FileRunResult* result) {
  Group& group = run.group;
  end_if_stopped(run.flushes);
  if (!open_target(run, group.name)) {
    result->skipped = true;
    return 1;
  }
  label_progress(run);
  if (!search_group(run.group, run.scan, run.target, run.progress)) {
    close_target(run.target, run.scan, run.flushes);
    return 0;
  }
  int applied = 0;
  for (; applied < group.count && group_has_room(group); ++applied) {
    const char* text = entry_text(group, applied);
    memcpy(group.parsed, text, strlen(text) + 1);
    parse_command(group.parsed, run.job, run.settings, run.masks);
    start_group_entry(group, applied, run.search, run.target);
    run_job(run);
    end_group_entry(group, run.target);
    // A stop signal ends the program once the target is safe, without the entry's report line.
    if (platform_stop_signal() != 0) close_target(run.target, run.scan, run.flushes);
    report_patches(run);
    add_patches(result, run.job.patches_made);
  }
  close_target(run.target, run.scan, run.flushes);
  return applied;
}

// Runs the entries the group holds, as many as it can applied together, the others each as
// run_command does, and empties it.
void run_group(Run& run, FileRunResult* result) {
  Group& group = run.group;
  const int applied = group.count > 1 ? apply_group(run, result) : 0;
  for (int i = applied; i < group.count; ++i) {
    // The run parses its command in place, apart from the group's texts and from the entry read
    // after the group.
    const char* text = entry_text(group, i);
    memcpy(group.parsed, text, strlen(text) + 1);
    add_patches(result, run_command(run, group.name, group.parsed));
  }
  group.count = 0;
}

// The run's part of an identity line: a plain one is checked again on the file as the entries
// before it left it, as another program may have changed it since the dry pass; a !result line
// was checked by the dry pass, before anything was written.
void run_identity(Run& run, FileRunResult* result) {
  end_if_stopped(run.flushes);
  const Identity identity = parse_identity(run.command_text);
  if (!identity.result && !check_identity(run, run.target_name, identity)) result->skipped = true;
}

// Runs every entry as run_command or run_fix does, or in a dry run lists it through the overlay.
// Consecutive entries that may go together in a group are applied so. A listing makes no patch in
// the run, so in a dry run the overlay forgets its patches when it ends.
FileRunResult run_entries(Run& run, CommandReader& reader) {
  FileRunResult result = {0, false};
  int fixes = 0;
  for (long entry = 0; next_entry(run, reader, entry); ++entry) {
    if (is_identity(run.command_text)) {
      run_group(run, &result);
      run_identity(run, &result);
      continue;
    }
    const int fix = fix_index(run, &fixes);
    if (fix < 0 && group_takes(run)) continue;
    run_group(run, &result);
    if (fix < 0 && group_takes(run)) continue;
    FixEntry parsed;
    if (fix >= 0) parse_fix(run.command_text, parsed);
    const bool lists = fix >= 0 ? parsed.listing : command_lists(run.command_text);
    const bool forgotten = run.dry_run && lists;
    if (forgotten) overlay_save(run.overlay);
    add_patches(&result, fix >= 0 ? run_fix(run, run.target_name, parsed, run.fixes.records[fix])
                                  : run_command(run, run.target_name, run.command_text));
    if (forgotten) overlay_restore(run.overlay);
  }
  run_group(run, &result);
  return result;
}

// Checks a command file that begins as an undo file or a journal does (target/undo_check.h) and
// sets the reader up for it: names in its folder, and a journal's torn last entry left out, with
// a message. Ends the program (status 251) for another user's file, a line the program does not
// write, or a spent journal. Returns the entries that will run, or -1 for any other command file,
// and for another user's journal that holds no record, which runs nothing; owned says whether the
// user owns the file.
long check_undo_run(CommandReader& reader, bool owned) {
  UndoCheck check;
  start_undo_check(check, is_journal_name(reader.name));
  CommandCopy& copy = *reader.copy;
  for (int64_t at = 0; at < copy.length;) {
    (void)copy_byte(copy, at);  // holds the piece of the copy that at is in
    const int64_t offset = at - copy.start;
    const int64_t held = copy.held - offset;
    check_undo_bytes(check, reinterpret_cast<const char*>(copy.bytes + offset),
                     static_cast<size_t>(held));
    at += held;
  }
  end_undo_check(check);
  if (check.shape == UndoShape::not_undo || (check.shape == UndoShape::unstarted && !owned)) {
    return -1;
  }
  const Shown file = printable(reader.name);
  // The target as its entries name it, in the undo file's folder.
  char target[kNameSize];
  const Shown shown = printable(name_beside(target, reader.name, check.name) ? target : check.name);
  // Its lines would run as the user's: another's may have planted any of them.
  if (!owned) {
    fail(ExitCode::syntax_error, "%s is not an undo file of %s: another user owns it", file.text,
         shown.text);
  }
  if (check.shape == UndoShape::bad) {
    fail(ExitCode::syntax_error, "%s is not an undo file of %s: line %ld %s", file.text, shown.text,
         check.bad_line, check.why);
  }
  if (check.journal && journal_spent(reader.name, check)) {
    fail(ExitCode::syntax_error,
         "%s is spent: the undo file beside it holds its records and takes that run back; "
         "remove it",
         file.text);
  }
  reader.folder = platform_folder_length(reader.name);
  reader.torn = check.shape == UndoShape::torn;
  if (reader.torn) {
    warn(
        "the last entry of %s was cut short by a run that was killed, and is left out: its "
        "patches never reached %s",
        file.text, shown.text);
  }
  return check.entries;
}

// Removes an undo file or journal whose every entry took its patch back, so that the next
// command with u starts a new one, and says so.
void remove_spent(const char* name) {
  if (!platform_remove(name)) {
    const int reason = errno;
    warn("cannot remove file %s: %s", printable(name).text, system_reason(reason));
    return;
  }
  printf("\n%s took every patch back and is removed.\n", printable(name).text);
  check_standard_output();
}

}  // namespace

FileRunResult run_command_file(Run& run, const char* name) {
  const int fd = platform_open_command_file(name);
  if (fd < 0) {
    const int reason = errno;
    fail(ExitCode::command_file_not_opened, "cannot open file %s: %s", printable(name).text,
         system_reason(reason));
  }
  hold_command_file(run);
  // Who owns it is asked of the file itself, which the copy closes.
  const bool owned = platform_owns_file(fd);
  // A stop signal that ended the read ends the run, which has not touched any file.
  if (!copy_command_file(run.command_copy, run.command_memory, fd, name)) {
    end_if_stopped(run.flushes);
  }
  // The entries on one target, in each pass, open it once where opening it again costs.
  platform_keep_targets(true);
  set_failure_place(&run.failure_place);
  CommandReader reader = {&run.command_copy, 0, name, 1, &run.failure_place};
  const long undo_entries = check_undo_run(reader, owned);
  overlay_clear(run.overlay);
  // A dry run ends where the run would: it lists nothing when a guard would stop the run.
  if (check_syntax(run, reader)) check_guards(run, reader);
  overlay_clear(run.overlay);
  // A file that several entries patch is flushed to disk once, at the end; each entry's report
  // line follows its writes.
  if (!run.dry_run) defer_flushes(run);
  const FileRunResult result = run_entries(run, reader);
  if (run.command_copy.fd >= 0) platform_close(run.command_copy.fd);
  run.command_copy.fd = -1;
  platform_keep_targets(false);
  flush_waiting_or_end(run.flushes);
  if (!run.dry_run && undo_entries >= 0 && result.patches == undo_entries && !result.skipped) {
    remove_spent(name);
  }
  return result;
}
