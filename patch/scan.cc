// The parallel search of one file: the workers, the chunks they hand on in file order, and the
// patched ranges the main thread makes their candidates exact by.
#include "patch/scan.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "patch/search.h"
#include "platform/platform.h"

namespace {

// Positions of one block, which every search text of a pass is looked for in before the next
// block: small enough to stay in the processor's fastest cache while they are.
constexpr size_t kScanBlock = 1 << 15;

// Notes the hits of a text that start in the slot's bytes from from up to to, not included,
// after the others; the bytes the last of them covers are in the slot. Returns false when the
// slot has no room for one, whose start it then notes as the end of what is known.
bool add_candidates(ScanSlot& slot, const SearchPlan& plan, int text, size_t from, size_t to) {
  while (from < to) {
    const size_t hit = search_planned(plan, slot.bytes + from, to - from + plan.length - 1);
    if (hit == kNoHit) return true;
    if (slot.count == kChunkCandidates) {
      slot.known = static_cast<int>(from + hit);
      return false;
    }
    slot.at[slot.count] = static_cast<uint32_t>(from + hit);
    slot.text[slot.count++] = static_cast<uint8_t>(text);
    from += hit + 1;
  }
  return true;
}

// Reads a chunk into its slot and finds the candidates of every text in it, block by block.
void fill_slot(const Scan& scan, ScanSlot& slot, int64_t chunk) {
  const off_t start = static_cast<off_t>(chunk) * kScanChunk;
  const off_t wanted = std::min<off_t>(kScanChunk + scan.overlap, scan.size - start);
  slot.count = 0;
  slot.known = kScanChunk;
  slot.length = platform_read_at(scan.fd, start, slot.bytes, static_cast<size_t>(wanted));
  if (slot.length < 0) {
    slot.error = errno;
    return;
  }
  const size_t length = static_cast<size_t>(slot.length);
  for (size_t block = 0; block < kScanChunk; block += kScanBlock) {
    for (int text = 0; text < scan.text_count; ++text) {
      const SearchPlan& plan = scan.plans[text];
      if (plan.length > length) continue;
      // Hit starts of the chunk, whose bytes the read holds.
      const size_t end =
          std::min({block + kScanBlock, size_t{kScanChunk}, length - plan.length + 1});
      if (block < end && !add_candidates(slot, plan, text, block, end)) return;
    }
  }
}

ScanSlot& slot_of(Scan& scan, int64_t chunk) {
  return scan.slots[chunk % scan.slot_count];
}

// Waits until the atomic holds the chunk's mark, or kSlotStopped; returns whether the chunk's.
bool wait_for(const std::atomic<ChunkMark>& atomic, int64_t chunk) {
  const ChunkMark value = static_cast<ChunkMark>(chunk);
  for (;;) {
    const ChunkMark now = atomic.load(std::memory_order_acquire);
    if (now == value || now == kSlotStopped) return now == value;
    atomic.wait(now, std::memory_order_acquire);
  }
}

// A worker: takes the next chunk in file order, waits until its slot is given back for it, fills
// it and hands it on, until the pass has no more chunks or stops.
void work(Scan& scan) {
  platform_keep_signals_away();
  for (;;) {
    if (scan.stop.load(std::memory_order_acquire)) return;
    const int64_t chunk = scan.next_chunk.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= scan.chunks) return;
    ScanSlot& slot = slot_of(scan, chunk);
    if (!wait_for(slot.free_for, chunk)) return;
    fill_slot(scan, slot, chunk);
    slot.ready.store(static_cast<ChunkMark>(chunk), std::memory_order_release);
    slot.ready.notify_all();
  }
}

// Gives the held chunk's slot back for the chunk a whole round of slots later.
void give_back(Scan& scan, int64_t chunk) {
  ScanSlot& slot = slot_of(scan, chunk);
  slot.free_for.store(static_cast<ChunkMark>(chunk + scan.slot_count), std::memory_order_release);
  slot.free_for.notify_all();
}

}  // namespace

int scan_workers(const Scan& scan, off_t size) {
  if (scan.threads < 2 || size < kScanLeast) return 0;
  const off_t chunks = (size + kScanChunk - 1) / kScanChunk;
  return static_cast<int>(std::min<off_t>({scan.threads, kMostWorkers, chunks}));
}

bool start_pass(Scan& scan, int fd, off_t size, const SearchPlan* plans, int count, off_t from,
                int workers) {
  size_t longest = 0, shortest = SIZE_MAX;
  for (int i = 0; i < count; ++i) {
    longest = std::max(longest, plans[i].length);
    shortest = std::min(shortest, plans[i].length);
  }
  scan.fd = fd;
  scan.size = size;
  scan.overlap = static_cast<int>(longest) - 1;
  scan.text_count = count;
  std::copy(plans, plans + count, scan.plans);
  // The chunks that hold a start of the shortest text; the later starts of a file that grows are
  // left to the main thread.
  scan.first_chunk = from / kScanChunk;
  scan.chunks = (size - static_cast<off_t>(shortest) + kScanChunk) / kScanChunk;
  scan.next_chunk.store(scan.first_chunk, std::memory_order_relaxed);
  scan.slot_count = 2 * workers;
  // Each slot takes every slot_count-th chunk, the first of them at once.
  for (int i = 0; i < scan.slot_count; ++i) {
    const int64_t first =
        scan.first_chunk +
        (i - scan.first_chunk % scan.slot_count + scan.slot_count) % scan.slot_count;
    scan.slots[i].free_for.store(static_cast<ChunkMark>(first), std::memory_order_relaxed);
    scan.slots[i].ready.store(kSlotEmpty, std::memory_order_relaxed);
  }
  scan.held = -1;
  scan.stop.store(false, std::memory_order_relaxed);
  scan.worker_count = 0;
  // A thread the system refuses leaves the pass with those it started.
  try {
    while (scan.worker_count < workers) {
      scan.workers[scan.worker_count] = std::thread(work, std::ref(scan));
      ++scan.worker_count;
    }
  } catch (const std::system_error&) {
  }
  scan.active = scan.worker_count > 0;
  return scan.active;
}

void end_pass(Scan& scan) {
  if (!scan.active) return;
  scan.stop.store(true, std::memory_order_release);
  for (int i = 0; i < scan.slot_count; ++i) {
    scan.slots[i].free_for.store(kSlotStopped, std::memory_order_release);
    scan.slots[i].free_for.notify_all();
  }
  for (int i = 0; i < scan.worker_count; ++i) scan.workers[i].join();
  scan.worker_count = 0;
  scan.active = false;
}

ScanSlot& take_chunk(Scan& scan, int64_t chunk) {
  if (scan.held >= 0) give_back(scan, scan.held);
  for (int64_t given = std::max(scan.held + 1, scan.first_chunk); given < chunk; ++given) {
    (void)wait_for(slot_of(scan, given).ready, given);
    give_back(scan, given);
  }
  ScanSlot& slot = slot_of(scan, chunk);
  (void)wait_for(slot.ready, chunk);
  scan.held = chunk;
  scan.next = 0;
  return slot;
}

void start_patched(Patched& patched, bool recording) {
  patched.recording = recording;
  patched.count = 0;
  patched.first = 0;
}

void note_patched(Patched& patched, off_t position, int length) {
  if (!patched.recording || patched.count == kCommandPatches) return;
  patched.ranges[patched.count++] = PatchedRange{position, position + length};
}
