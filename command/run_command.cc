// One patch command on one target, from the open to the report line: the sequence that the
// single-command run and every entry of a command file go through.
#include "command/command.h"
#include "common/errors.h"
#include "common/printable.h"
#include "modes/context.h"
#include "modes/run_job.h"
#include "target/target.h"

void check_json_command(const Run& run) {
  if (run.json && !run.dry_run && run.settings.confirming) {
    fail(ExitCode::syntax_error,
         "a command that asks at each hit cannot run with --json: give it s, or l to list");
  }
}

long run_command(Run& run, const char* name, char* command) {
  // A stop signal that came while the entry was read ends the run before its target is opened.
  end_if_stopped(run.flushes);
  const bool dry = run.dry_run || command_lists(command);
  if (!open_target(run, name, dry ? TargetAccess::read : TargetAccess::update)) return -1;
  // A command line that names a file and no command: a command forgotten, or the @ of a command
  // file; a command file's entries always hold one.
  if (command[0] == '\0') {
    const Shown shown = printable(name);
    fail(ExitCode::syntax_error,
         "unexpected end of search text: no command after %s (a command file is named @%s)",
         shown.text, shown.text);
  }
  parse_command(command, run.job, run.settings, run.masks);
  check_json_command(run);
  // A dry run lists every command, one that would ask at each hit as if every answer were yes.
  run.dry_writes = run.dry_run && !run.settings.listing;
  if (run.dry_run) {
    run.settings.listing = true;
    run.settings.confirming = false;
  }
  run_job(run);
  // The report line comes once every patch is on disk and the stamp is back.
  close_target(run.target, run.scan, run.flushes);
  report_patches(run);
  return run.job.patches_made;
}
