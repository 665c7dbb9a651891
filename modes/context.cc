// What acts on the run whole: opening its target, and letting go of everything when a failure
// ends it.
#include "modes/context.h"

#include "common/errors.h"
#include "platform/platform.h"

namespace {

// The failure cleanup that open_target, hold_command_file and defer_flushes set.
void release_on_failure(void* run) {
  release_run(*static_cast<Run*>(run));
}

}  // namespace

bool open_target(Run& run, const char* name, TargetAccess access) {
  set_failure_cleanup(release_on_failure, &run);
  // The pass that checks guards leaves the message to the run that follows it.
  if (!open_target_file(run.target, run.flushes, name, access, run.checking)) return false;
  start_search(run.search);
  if (access == TargetAccess::read) {
    // A listing of its own starts on an empty overlay; the commands of a dry run share one.
    if (!run.dry_run && !run.checking) overlay_clear(run.overlay);
    run.target.overlay_file = overlay_file(run.overlay, run.target.id);
    if (run.target.overlay_file < 0) end_overlay_full(OverlayLimit::files);
    run.target.overlay = &run.overlay;
  }
  return true;
}

void release_run(Run& run) {
  release_target(run.target, run.scan, run.flushes);
  if (run.command_copy.fd >= 0) platform_close(run.command_copy.fd);
  run.command_copy.fd = -1;
  platform_keep_targets(false);
  run.checking = false;
  platform_release_stop_signals();
}

void hold_command_file(Run& run) {
  set_failure_cleanup(release_on_failure, &run);
}

void defer_flushes(Run& run) {
  run.flushes.deferred = true;
  set_failure_cleanup(release_on_failure, &run);
}

off_t next_job_hit(Run& run) {
  return next_hit(run.search, run.target, run.scan, run.group, run.progress, run.job, run.settings);
}
