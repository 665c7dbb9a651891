// The fuzz targets' shared pieces: checks, whole files and the folder their runs work in.
#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The folder make_fuzz_folder made; global, as the exit handler that removes it takes nothing.
char tmpfs_folder[] = "/dev/shm/tavlek-fuzz-XXXXXX";
char tmp_folder[] = "/tmp/tavlek-fuzz-XXXXXX";
const char* made_folder = nullptr;

// Removes the folder made and every file in it.
void remove_fuzz_folder() {
  DIR* folder = opendir(made_folder);
  if (folder == nullptr) return;
  const int fd = dirfd(folder);
  for (const dirent* entry; (entry = readdir(folder)) != nullptr;) {
    (void)unlinkat(fd, entry->d_name, 0);
  }
  closedir(folder);
  rmdir(made_folder);
}

}  // namespace

void check(bool holds) {
  if (!holds) abort();
}

std::string read_file(const char* name) {
  std::string content;
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  check(fd >= 0);
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return content;
}

void write_file(const char* name, const uint8_t* bytes, size_t size) {
  FILE* file = fopen(name, "wb");
  check(file != nullptr && fwrite(bytes, 1, size, file) == size);
  check(fclose(file) == 0);
}

const char* make_fuzz_folder() {
  if (made_folder != nullptr) return made_folder;
  made_folder = mkdtemp(tmpfs_folder);
  if (made_folder == nullptr) made_folder = mkdtemp(tmp_folder);
  check(made_folder != nullptr);
  atexit(remove_fuzz_folder);
  return made_folder;
}

int enter_folder(const char* folder) {
  const int called_in = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(called_in >= 0 && chdir(folder) == 0);
  return called_in;
}

void leave_folder(int called_in) {
  check(fchdir(called_in) == 0);
  close(called_in);
}
