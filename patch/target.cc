// The target file: opening and closing it with its modification time, reading and writing it.
#include <algorithm>
#include <cstring>

#include "common/common.h"
#include "common/errors.h"
#include "common/printable.h"
#include "common/state.h"
#include "patch/engine.h"
#include "patch/patch.h"
#include "platform/platform.h"

Target target;

namespace {

static_assert(kUndoBytes >= kCommandTextSize, "the replaced bytes of any one patch must fit");

constexpr off_t kSizeUnchanged = -1;  // a write that ends inside the file leaves its size alone

off_t view_end() {
  return target.view_start + static_cast<off_t>(target.view_length);
}

// Ends the program for a failed write. The patches that wait in the buffer came before the one
// that failed, so they are written first. The file then holds every patch up to the failed one,
// as if each had been written on its own.
[[noreturn]] void fail_write() {
  flush_target();
  fail(ExitCode::write_failed, "cannot write file %s", printable(target.name));
}

// Ends the program after a write-back that stopped at position stop. The patches that reach stop
// or beyond are taken back in the buffer, latest first. The bytes before stop are then written
// again, so that the file holds exactly the patches made before the first of them.
[[noreturn]] void fail_write_back(off_t stop) {
  int first = 0;
  while (first < target.undo_count &&
         target.undo_patches[first].position + target.undo_patches[first].length <= stop) {
    ++first;
  }
  for (int i = target.undo_count - 1; i >= first; --i) {
    const PatchUndo& undo = target.undo_patches[i];
    memcpy(target.view + (undo.position - target.view_start), target.undo_bytes + undo.offset,
           static_cast<size_t>(undo.length));
  }
  if (first < target.undo_count && target.undo_patches[first].position < stop) {
    const off_t from = target.undo_patches[first].position;
    // A second failure here leaves part of the torn patch, which the message covers.
    (void)platform_write_at(target.fd, from, target.view + (from - target.view_start),
                            static_cast<size_t>(stop - from));
  }
  target.dirty_count = 0;
  target.undo_count = 0;
  fail(ExitCode::write_failed, "cannot write file %s", printable(target.name));
}

// Puts back the bytes a failed write overwrote and, when it grew the file, the old size. This
// rewrites only bytes that were just written, so it fails only on a failing device. The file
// then keeps part of the patch, which the message of the failed write covers.
void undo_write(off_t position, const uint8_t* old, size_t old_length, off_t old_size) {
  if (platform_write_at(target.fd, position, old, old_length) != old_length) return;
  if (old_size != kSizeUnchanged && platform_file_size(target.fd) > old_size) {
    (void)platform_truncate(target.fd, old_size);
  }
}

// Notes that the view's bytes from, to changed, with room in the table made beforehand. Patches
// come in the order of their hits, so one that starts at or shortly after the end of the last
// range widens that range.
void mark_dirty(off_t from, off_t to) {
  // Unchanged bytes between two patches that are written back with them, as that costs less
  // than a write of their own.
  constexpr int kDirtyMergeGap = 512;
  if (target.dirty_count > 0) {
    DirtyRange* last = &target.dirty_ranges[target.dirty_count - 1];
    if (from >= last->from && from <= last->to + kDirtyMergeGap) {
      if (to > last->to) last->to = to;
      return;
    }
  }
  target.dirty_ranges[target.dirty_count++] = DirtyRange{from, to};
}

}  // namespace

bool open_target(const char* name) {
  const int fd = platform_open_target(name, &target.stamp);
  if (fd < 0) {
    warn("cannot open file %s", printable(name));
    return false;
  }
  target.fd = fd;
  target.name = name;
  target.pos = 0;
  target.view = target.buffer + kWindowKeep;
  target.view_start = 0;
  target.view_length = 0;
  target.dirty_count = 0;
  target.undo_count = 0;
  target.undo_used = 0;
  target.plan.needle = nullptr;
  return true;
}

void close_target(long patches_made) {
  flush_target();
  // A listing wrote nothing, so the file and its stamp stay exactly as they are.
  if (patches_made > 0 && !settings.listing) {
    // The stamp goes back only once every written byte is on disk, so nothing changes it later.
    if (!platform_sync(target.fd)) fail_write();
    if (!platform_set_stamp(target.fd, &target.stamp)) {
      warn("cannot keep the modification time of %s", printable(target.name));
    }
  }
  platform_close(target.fd);
  target.fd = -1;
}

int read_target(off_t position, uint8_t* bytes, int length) {
  // The file's own bytes, with the view's laid over where it holds them, as patches waiting
  // there are newer. Nothing needs writing back for this.
  size_t found = static_cast<size_t>(length);
  if (position < target.view_start || position + length > view_end()) {
    found = platform_read_at(target.fd, position, bytes, static_cast<size_t>(length));
  }
  const off_t from = std::max(position, target.view_start);
  const off_t to = std::min(position + static_cast<off_t>(found), view_end());
  if (from < to) {
    memcpy(bytes + (from - position), target.view + (from - target.view_start),
           static_cast<size_t>(to - from));
  }
  return static_cast<int>(found);
}

void write_target(off_t position, const uint8_t* bytes, int length) {
  // The bytes about to be replaced are kept, and where the file ended when the write reaches its
  // end, so that a write that fails halfway through, at a size limit or a full disk, can be
  // taken back. The replacement is never longer than a command text, which the old bytes'
  // buffer holds.
  uint8_t old[kCommandTextSize];
  const int saved = std::min(length, kCommandTextSize);
  const int old_length = read_target(position, old, saved);
  off_t old_size = kSizeUnchanged;
  if (old_length < saved) old_size = position + old_length;
  if (old_length == 0 && saved > 0) old_size = platform_file_size(target.fd);
  const size_t done = platform_write_at(target.fd, position, bytes, static_cast<size_t>(length));
  if (done < static_cast<size_t>(length)) {
    undo_write(position, old, std::min(static_cast<size_t>(old_length), done), old_size);
    fail_write();
  }
  // The bytes held in memory must read as patched, as later searches look at them.
  const off_t from = std::max(position, target.view_start);
  const off_t to = std::min(position + length, view_end());
  if (from < to) {
    memcpy(target.view + (from - target.view_start), bytes + (from - position),
           static_cast<size_t>(to - from));
  }
}

void buffer_patch(off_t position, const uint8_t* bytes, int length) {
  // A patch that starts outside the view goes to the file at once, and into the view where it
  // reaches it. So does one too far out to be written, whose write then fails.
  if (length <= 0 || position < target.view_start || position >= view_end()) {
    write_target(position, bytes, length);
    return;
  }
  // A part past the view's end is written first, so that when it fails nothing of the patch
  // waits in the buffer. The part inside the view then waits there to be written back.
  const off_t inside = std::min(static_cast<off_t>(length), view_end() - position);
  if (inside < length) {
    write_target(position + inside, bytes + inside, static_cast<int>(length - inside));
  }
  // The replaced bytes are kept until the write-back, with room made for them and a range first.
  if (target.undo_count == kUndoPatches || target.undo_used + inside > kUndoBytes ||
      target.dirty_count == kDirtyRanges) {
    flush_target();
  }
  uint8_t* at = target.view + (position - target.view_start);
  target.undo_patches[target.undo_count++] =
      PatchUndo{position, target.undo_used, static_cast<int>(inside)};
  memcpy(target.undo_bytes + target.undo_used, at, static_cast<size_t>(inside));
  target.undo_used += static_cast<int>(inside);
  memcpy(at, bytes, static_cast<size_t>(inside));
  mark_dirty(position, position + inside);
}

void flush_target() {
  for (int i = 0; i < target.dirty_count; ++i) {
    const DirtyRange& range = target.dirty_ranges[i];
    const size_t length = static_cast<size_t>(range.to - range.from);
    const size_t done = platform_write_at(target.fd, range.from,
                                          target.view + (range.from - target.view_start), length);
    if (done != length) fail_write_back(range.from + static_cast<off_t>(done));
  }
  target.dirty_count = 0;
  target.undo_count = 0;
  target.undo_used = 0;
}
