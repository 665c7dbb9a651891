// The floor of a durable patch run, for bench/compare: writes the given bytes at each position of
// a list into a file, one pwrite each and in order, then flushes the file with fsync, and prints
// the seconds of the writes and of the flush. Then it writes them again, waits until their pages
// have reached the device, and prints the seconds of the fsync that follows ("settled"): what a
// flush costs even when every page was written out while the search went on, the journal's
// commit of the file's new times. The bytes written are those the file holds there already, read
// before the clock starts, so that a run leaves the file as it was.
//
// Usage: write_floor FILE LENGTH POSITIONS [settled]
// POSITIONS is a file of positions, one decimal number a line; the settled flush is timed only
// when the fourth argument asks for it.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: %s FILE LENGTH POSITIONS [settled]\n", argv[0]);
    return 2;
  }
  const size_t length = strtoul(argv[2], nullptr, 10);
  FILE* list = fopen(argv[3], "r");
  const int fd = open(argv[1], O_RDWR);
  if (list == nullptr || fd < 0 || length == 0) {
    perror("write_floor");
    return 2;
  }
  std::vector<long long> positions;
  for (long long position; fscanf(list, "%lld", &position) == 1;) positions.push_back(position);
  fclose(list);
  std::vector<char> bytes(positions.size() * length);
  for (size_t i = 0; i < positions.size(); ++i) {
    if (pread(fd, &bytes[i * length], length, positions[i]) != static_cast<ssize_t>(length)) {
      perror("write_floor: pread");
      return 2;
    }
  }
  const auto writes_start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < positions.size(); ++i) {
    if (pwrite(fd, &bytes[i * length], length, positions[i]) != static_cast<ssize_t>(length)) {
      perror("write_floor: pwrite");
      return 1;
    }
  }
  const double writes = seconds_since(writes_start);
  const auto flush_start = std::chrono::steady_clock::now();
  if (fsync(fd) != 0) {
    perror("write_floor: fsync");
    return 1;
  }
  const double flush = seconds_since(flush_start);
  if (argc == 4) {
    close(fd);
    printf("%zu writes %.6f fsync %.6f\n", positions.size(), writes, flush);
    return 0;
  }
  for (size_t i = 0; i < positions.size(); ++i) {
    if (pwrite(fd, &bytes[i * length], length, positions[i]) != static_cast<ssize_t>(length)) {
      perror("write_floor: pwrite");
      return 1;
    }
  }
  const unsigned written_out =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  if (sync_file_range(fd, 0, 0, written_out) != 0) {
    perror("write_floor: sync_file_range");
    return 1;
  }
  const auto settled_start = std::chrono::steady_clock::now();
  if (fsync(fd) != 0) {
    perror("write_floor: fsync");
    return 1;
  }
  const double settled = seconds_since(settled_start);
  close(fd);
  printf("%zu writes %.6f fsync %.6f settled %.6f\n", positions.size(), writes, flush, settled);
  return 0;
}
