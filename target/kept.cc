// The kept bytes of a new text: the bytes a patch with them leaves, and the piece it writes.
#include "target/kept.h"

#include <cerrno>
#include <limits>

#include "common/common.h"
#include "target/target.h"

void put_patched_bytes(const PatchJob& job, int from, int to, const uint8_t* file_bytes, int count,
                       uint8_t* out) {
  for (int i = from; i < to; ++i) {
    const int at = i - from;
    const uint8_t kept = job.new_mask[i];
    const uint8_t file_byte = at < count ? file_bytes[at] : 0;
    out[at] = static_cast<uint8_t>((job.new_text[i] & ~kept) | (file_byte & kept));
  }
}

PatchBytes patch_bytes(const PatchJob& job, Target& target, off_t position) {
  if (job.new_mask == nullptr) {
    return PatchBytes{position, job.new_text, job.new_length, nullptr};
  }
  int first = 0, end = job.new_length;
  while (first < end && job.new_mask[first] == kKeptByte) ++first;
  while (end > first && job.new_mask[end - 1] == kKeptByte) --end;
  if (first == end) return PatchBytes{position, job.new_text, 0, nullptr};
  // A piece that would end beyond the largest file position is not read; its write fails.
  const int length = end - first;
  uint8_t under_piece[kCommandTextSize];  // the file's bytes where the piece goes
  off_t from = 0;
  int count = 0;
  if (__builtin_add_overflow(position, first, &from) ||
      from > std::numeric_limits<off_t>::max() - length) {
    from = std::numeric_limits<off_t>::max();
  } else {
    const ssize_t read = read_target(target, from, under_piece, length);
    // Without the file's bytes at the kept places the piece cannot be made; nothing is written.
    if (read < 0) end_failed_write(target, target.name, errno);
    count = static_cast<int>(read);
  }
  put_patched_bytes(job, first, end, under_piece, count, target.piece);
  return PatchBytes{from, target.piece, length, job.new_mask + first};
}
