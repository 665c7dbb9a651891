// The overlay of a dry run: the files' written bytes as ordered runs, kept apart by a gap.
#include "target/overlay.h"

#include <algorithm>
#include <cstring>

namespace {

// Where the runs behind the gap start in the array.
int behind_gap(const Overlay& overlay) {
  return overlay.gap + kOverlayRuns - overlay.run_count;
}

// The run at an index in order, whichever side of the gap it lies.
const OverlayRun& run_at(const Overlay& overlay, int index) {
  return overlay.runs[index < overlay.gap ? index : index + kOverlayRuns - overlay.run_count];
}

off_t run_end(const OverlayRun& run) {
  return run.position + run.length;
}

// The index in order of the first run of the file that ends after the position, or of the first
// run of a later file; run_count when there is none.
int first_run_after(const Overlay& overlay, int file, off_t position) {
  int low = 0, high = overlay.run_count;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    const OverlayRun& run = run_at(overlay, middle);
    if (run.file < file || (run.file == file && run_end(run) <= position)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// Moves the gap so that the run at the index in order is the first behind it.
void move_gap(Overlay& overlay, int index) {
  OverlayRun* runs = overlay.runs;
  const int behind = behind_gap(overlay);
  if (index < overlay.gap) {
    const int count = overlay.gap - index;
    memmove(runs + behind - count, runs + index, sizeof *runs * static_cast<size_t>(count));
  } else if (index > overlay.gap) {
    const int count = index - overlay.gap;
    memmove(runs + overlay.gap, runs + behind, sizeof *runs * static_cast<size_t>(count));
  }
  overlay.gap = index;
}

}  // namespace

off_t overlay_kept_end(const Overlay& overlay, int file) {
  const int next = first_run_after(overlay, file + 1, 0);
  if (next == 0) return 0;
  const OverlayRun& last = run_at(overlay, next - 1);
  return last.file == file ? run_end(last) : 0;
}

void overlay_clear(Overlay& overlay) {
  overlay.file_count = 0;
  overlay.run_count = 0;
  overlay.gap = 0;
  overlay.bytes_used = 0;
}

int overlay_find_file(const Overlay& overlay, const FileId& id) {
  for (int i = 0; i < overlay.file_count; ++i) {
    const FileId& known = overlay.files[i].id;
    if (known.device == id.device && known.inode == id.inode) return i;
  }
  return -1;
}

int overlay_file(Overlay& overlay, const FileId& id) {
  const int known = overlay_find_file(overlay, id);
  if (known >= 0 || overlay.file_count == kOverlayFiles) return known;
  overlay.files[overlay.file_count] = OverlayFile{id, -1, false};
  return overlay.file_count++;
}

OverlayLimit overlay_write(Overlay& overlay, int file, off_t position, const uint8_t* bytes,
                           int length) {
  if (length <= 0) return OverlayLimit::none;
  if (overlay.bytes_used > kOverlayBytes - length) return OverlayLimit::bytes;
  if (overlay.run_count > kOverlayRuns - 2) return OverlayLimit::runs;
  const OverlayRun written = {position, length, file, overlay.bytes_used};
  memcpy(overlay.bytes + overlay.bytes_used, bytes, static_cast<size_t>(length));
  overlay.bytes_used += length;
  const off_t end = run_end(written);
  move_gap(overlay, first_run_after(overlay, file, position));
  OverlayRun* runs = overlay.runs;
  // The runs behind the gap that the write overlaps: a part of one before it stays in front of
  // the gap, a part after it stays behind the gap, and what it covers goes.
  for (int behind = behind_gap(overlay);
       behind < kOverlayRuns && runs[behind].file == file && runs[behind].position < end;) {
    OverlayRun& run = runs[behind];
    if (run.position < position) {
      runs[overlay.gap++] =
          OverlayRun{run.position, static_cast<int32_t>(position - run.position), file, run.bytes};
      ++overlay.run_count;
    }
    if (run_end(run) > end) {
      const int32_t cut = static_cast<int32_t>(end - run.position);
      run = OverlayRun{end, run.length - cut, file, run.bytes + cut};
      break;
    }
    ++behind;
    --overlay.run_count;
  }
  runs[overlay.gap++] = written;
  ++overlay.run_count;
  return OverlayLimit::none;
}

ssize_t overlay_read(const Overlay& overlay, int file, off_t position, uint8_t* bytes,
                     size_t length, ssize_t found) {
  if (found < 0) return -1;
  size_t count = static_cast<size_t>(found);
  if (count < length) {
    const off_t end = overlay_kept_end(overlay, file);
    if (end > position + found) {
      count = std::min(length, static_cast<size_t>(end - position));
      memset(bytes + found, 0, count - static_cast<size_t>(found));
    }
  }
  const off_t read_end = position + static_cast<off_t>(count);
  for (int i = first_run_after(overlay, file, position); i < overlay.run_count; ++i) {
    const OverlayRun& run = run_at(overlay, i);
    if (run.file != file || run.position >= read_end) break;
    const off_t from = std::max(position, run.position);
    const off_t to = std::min(read_end, run_end(run));
    memcpy(bytes + (from - position), overlay.bytes + run.bytes + (from - run.position),
           static_cast<size_t>(to - from));
  }
  return static_cast<ssize_t>(count);
}

bool overlay_run_after(const Overlay& overlay, int file, off_t position, OverlayRun* found) {
  const int index = first_run_after(overlay, file, position);
  if (index == overlay.run_count || run_at(overlay, index).file != file) return false;
  *found = run_at(overlay, index);
  return true;
}

void overlay_save(Overlay& overlay) {
  move_gap(overlay, overlay.run_count);
  memcpy(overlay.saved_runs, overlay.runs,
         sizeof *overlay.runs * static_cast<size_t>(overlay.run_count));
  overlay.saved_count = overlay.run_count;
  overlay.saved_bytes_used = overlay.bytes_used;
}

void overlay_restore(Overlay& overlay) {
  memcpy(overlay.runs, overlay.saved_runs,
         sizeof *overlay.runs * static_cast<size_t>(overlay.saved_count));
  overlay.run_count = overlay.saved_count;
  overlay.gap = overlay.saved_count;
  overlay.bytes_used = overlay.saved_bytes_used;
}
