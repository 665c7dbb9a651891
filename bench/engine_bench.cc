// Google Benchmark of the patch engine on one file: the search alone, and the search with a
// buffered patch at every hit. A command stops after 65,535 patches; this loop has no such
// countdown, so that a file with millions of hits shows what patching each of them costs.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstring>

#include "hits/match.h"
#include "modes/context.h"
#include "modes/run_job.h"
#include "target/target.h"

namespace {

Run run;                // the run the benchmark works on
const char* file_path;  // the file to search and patch
const char* pattern;    // the bytes to find, written back over themselves at every hit
off_t file_size;

// Finds every hit from the start of the file, as a command's loop does, and with patch set
// writes the pattern over each one through the buffer. Returns the number of hits.
long visit_hits(bool patch) {
  const int length = static_cast<int>(strlen(pattern));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pattern);
  run.job.search_text = bytes;
  run.job.search_mask = nullptr;
  run.job.search_length = static_cast<int16_t>(length);
  if (!open_target(run, file_path)) return -1;
  long hits = 0;
  for (off_t hit_start; (hit_start = next_job_hit(run)) >= 0; ++hits) {
    if (patch) put_patch(run.target, hit_start, bytes, length, nullptr);
  }
  write_back(run.target);
  // Leaves out the flush to disk and the stamp, which a real run adds once.
  platform_close(run.target.fd);
  run.target.fd = -1;
  return hits;
}

void measure(benchmark::State& state, bool patch) {
  long hits = 0;
  for (auto _ : state) hits = visit_hits(patch);
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["ns_per_hit"] =
      benchmark::Counter(static_cast<double>(hits) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file_size);
}

void BM_Search(benchmark::State& state) {
  measure(state, false);
}

void BM_SearchAndPatch(benchmark::State& state) {
  measure(state, true);
}

BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchAndPatch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 3) {
    fprintf(stderr, "usage: %s [benchmark flags] FILE PATTERN\n", argv[0]);
    return 2;
  }
  file_path = argv[1];
  pattern = argv[2];
  struct stat st;
  if (stat(file_path, &st) != 0) return 2;
  file_size = st.st_size;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
