// The guard on the number of hits: the count of an =N before anything is patched.
#include "modes/guard.h"

#include <cstdint>

#include "common/common.h"
#include "common/errors.h"
#include "common/printable.h"
#include "hits/match.h"
#include "modes/context.h"
#include "platform/platform.h"
#include "target/target.h"

void check_hit_count(Run& run) {
  const PatchJob& job = run.job;
  Target& target = run.target;
  if (job.expected_hits < 0) return;
  // The hit countdown lets a command visit as many hits as its value read as unsigned 16 bits:
  // one for an empty search text, 65,535 for any other.
  const long most_hits = static_cast<uint16_t>(job.hits_left);
  long hits = 0;
  while (hits < most_hits && hits <= job.expected_hits && next_job_hit(run) >= 0) ++hits;
  restart_search(run.search, run.scan);
  // A stop signal cut the count short; the run ends by it, having written nothing.
  if (platform_stop_signal() != 0) return;
  // A count that a failed read cut short says nothing about the file.
  if (target.read_error != 0) {
    fail(ExitCode::hit_count_mismatch, "cannot read file %s to count its hits: %s",
         printable(target.name).text, system_reason(target.read_error));
  }
  if (hits != job.expected_hits) {
    fail(ExitCode::hit_count_mismatch, "expected %d hits in %s, found %ld", job.expected_hits,
         printable(target.name).text, hits);
  }
}

void end_unopened_guard(const PatchJob& job, const char* name, int reason) {
  fail(ExitCode::hit_count_mismatch, "expected %d hits in %s, found none: cannot open file %s: %s",
       job.expected_hits, printable(name).text, printable(name).text, system_reason(reason));
}
