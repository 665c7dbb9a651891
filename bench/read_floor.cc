// The floor of a search by worker threads that each read their chunk into a buffer of their own,
// for bench/compare: one thread per processor, or as many as asked, takes the next 1 MiB chunk of
// the file, reads it with pread into its own buffer and folds its words together, so that every
// byte is loaded once, and nothing else: no search, no order, no main thread. Prints the fold, so
// that no step is left out.
//
// Usage: read_floor FILE [THREADS]
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr size_t kChunk = 1 << 20;  // the bytes a thread reads at a time, as the workers do

// Reads the chunks that next hands out until the file ends; returns the fold of their words.
uint64_t read_chunks(int fd, off_t size, std::atomic<off_t>& next) {
  std::vector<uint64_t> buffer(kChunk / sizeof(uint64_t));
  uint64_t fold = 0;
  for (;;) {
    const off_t start = next.fetch_add(kChunk);
    if (start >= size) return fold;
    const ssize_t got = pread(fd, buffer.data(), kChunk, start);
    if (got <= 0) return fold;
    for (size_t i = 0; i < static_cast<size_t>(got) / sizeof(uint64_t); ++i) fold ^= buffer[i];
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: %s FILE [THREADS]\n", argv[0]);
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  struct stat st;
  cpu_set_t processors;
  if (fd < 0 || fstat(fd, &st) != 0 || sched_getaffinity(0, sizeof processors, &processors) != 0) {
    perror("read_floor");
    return 2;
  }
  std::atomic<off_t> next{0};
  const long readers = argc == 3 ? strtol(argv[2], nullptr, 10) : CPU_COUNT(&processors);
  std::vector<uint64_t> folds(static_cast<size_t>(readers > 0 ? readers : 1));
  std::vector<std::thread> threads;
  for (uint64_t& fold : folds) {
    threads.emplace_back([&] { fold = read_chunks(fd, st.st_size, next); });
  }
  uint64_t fold = 0;
  for (size_t i = 0; i < threads.size(); ++i) {
    threads[i].join();
    fold ^= folds[i];
  }
  printf("%016llx\n", static_cast<unsigned long long>(fold));
  return 0;
}
