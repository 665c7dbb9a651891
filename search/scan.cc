// The parallel search of one file: the workers and the chunks they hand on in file order.
#include "search/scan.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/errors.h"
#include "platform/platform.h"
#include "search/many.h"
#include "search/search.h"

namespace {

// Positions of one block, which every search text of a pass is looked for in before the next
// block: small enough to stay in the processor's fastest cache while they are.
constexpr size_t kScanBlock = 1 << 15;
// Positions that the half-byte tables hand on at a time for the look by hash.
constexpr size_t kManyFound = 256;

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
    slot.text[slot.count++] = static_cast<uint16_t>(text);
    from += hit + 1;
  }
  return true;
}

// Bytes as one number, the first the lowest, whatever the processor's byte order; one load where
// that is the order.
template <typename Number>
Number bytes_at(const uint8_t* at) {
  Number bytes = 0;
  if constexpr (std::endian::native == std::endian::little) {
    memcpy(&bytes, at, sizeof bytes);
  } else {
    for (size_t i = 0; i < sizeof(Number); ++i) bytes |= static_cast<Number>(at[i]) << (8 * i);
  }
  return bytes;
}

uint32_t four_bytes(const uint8_t* at) {
  return bytes_at<uint32_t>(at);
}

// The hash of four bytes: the high bits of their product with an odd number that spreads them.
uint32_t hash_of(uint32_t bytes) {
  return (bytes * 0x9E3779B1u) >> (32 - kHashBits);
}

// Where a text has four bytes in a row that are not wildcards, the first such place; -1 for none.
int window_of(const SearchPlan& plan) {
  for (size_t at = 0, run = 0; at < plan.length; ++at) {
    run = plan.mask != nullptr && plan.mask[at] != 0 ? 0 : run + 1;
    if (run == 4) return static_cast<int>(at - 3);
  }
  return -1;
}

// Prepares the hashes of the texts that are found by them, when enough texts are: from
// kHashedTexts on, or from kTabledTexts on when the half-byte tables of their windows pass few
// positions.
void plan_hashes(Scan& scan) {
  int windows = 0;
  for (int text = 0; text < scan.text_count; ++text) {
    scan.window[text] = scan.plans[text].nocase ? -1 : window_of(scan.plans[text]);
    if (scan.window[text] >= 0) ++windows;
  }
  plan_many(&scan.many, scan.plans, scan.window, scan.text_count);
  const bool hashed = windows >= kHashedTexts || (scan.many.usable && windows >= kTabledTexts);
  scan.hashed_count = hashed ? windows : 0;
  if (!hashed) std::fill(scan.window, scan.window + scan.text_count, -1);
  scan.alone_count = 0;
  for (int text = 0; text < scan.text_count; ++text) {
    if (scan.window[text] < 0) scan.alone[scan.alone_count++] = text;
  }
  if (!hashed) return;
  std::fill(std::begin(scan.hashes), std::end(scan.hashes), 0);
  std::fill(std::begin(scan.hash_first), std::end(scan.hash_first), -1);
  scan.widest = 0;
  for (int text = 0; text < scan.text_count; ++text) {
    if (scan.window[text] < 0) continue;
    const uint32_t hash = hash_of(four_bytes(scan.plans[text].needle + scan.window[text]));
    scan.hashes[hash / 8] = static_cast<uint8_t>(scan.hashes[hash / 8] | 1u << (hash % 8));
    scan.hash_next[text] = scan.hash_first[hash];
    scan.hash_first[hash] = static_cast<int16_t>(text);
    scan.widest = std::max(scan.widest, scan.window[text]);
  }
}

// Whether the bits of hashes hold the hash of the four bytes.
bool hash_seen(const uint8_t* hashes, uint32_t bytes) {
  const uint32_t hash = hash_of(bytes);
  return (hashes[hash / 8] >> (hash % 8) & 1) != 0;
}

// The end of the hit starts of a text in a chunk whose read holds length bytes.
size_t starts_end(const SearchPlan& plan, size_t length) {
  return plan.length > length ? 0 : std::min(size_t{kScanChunk}, length - plan.length + 1);
}

// Notes the hits of the hashed texts that start at a position of the slot whose four bytes at the
// text's window are at, if any, and below the end of the block, to, and of each text's hit starts
// in the length bytes read, but not before from. Returns false when the slot has no room for one.
bool add_hashed_at(const Scan& scan, ScanSlot& slot, size_t at, size_t from, size_t to,
                   size_t length) {
  const uint32_t hash = hash_of(four_bytes(slot.bytes + at));
  for (int text = scan.hash_first[hash]; text >= 0; text = scan.hash_next[text]) {
    const size_t window = static_cast<size_t>(scan.window[text]);
    const SearchPlan& plan = scan.plans[text];
    if (at < from + window || at - window >= std::min(to, starts_end(plan, length))) continue;
    const size_t start = at - window;
    if (search_planned(plan, slot.bytes + start, plan.length) != 0) continue;
    if (slot.count == kChunkCandidates) {
      slot.known = static_cast<int>(from);
      return false;
    }
    slot.at[slot.count] = static_cast<uint32_t>(start);
    slot.text[slot.count++] = static_cast<uint16_t>(text);
  }
  return true;
}

// Notes the hits of the hashed texts that start in the slot's bytes from from up to to, not
// included, and below the end of each text's hit starts in the length bytes read: each position's
// four bytes are looked up among the texts', four positions from one load of eight bytes, and a
// text whose four bytes they may be is compared there. The hits come in file order for each text.
// Returns false when the slot has no room for one.
bool add_hashed(const Scan& scan, ScanSlot& slot, size_t from, size_t to, size_t length) {
  const size_t last = std::min(to + static_cast<size_t>(scan.widest), length - 3);
  const uint8_t* hashes = scan.hashes;
  size_t at = from;
  // The half-byte tables of the windows hand on the few positions worth the look by hash.
  if (scan.many.usable) {
    uint32_t found[kManyFound];
    while (at < last) {
      const size_t count =
          many_candidates(scan.many, slot.bytes, length, &at, last, found, kManyFound);
      for (size_t i = 0; i < count; ++i) {
        if (hash_seen(hashes, four_bytes(slot.bytes + found[i])) &&
            !add_hashed_at(scan, slot, found[i], from, to, length)) {
          return false;
        }
      }
    }
    return true;
  }
  for (; at + 8 <= length && at + 4 <= last; at += 4) {
    const uint64_t eight = bytes_at<uint64_t>(slot.bytes + at);
    const unsigned seen = hash_seen(hashes, static_cast<uint32_t>(eight)) |
                          hash_seen(hashes, static_cast<uint32_t>(eight >> 8)) << 1 |
                          hash_seen(hashes, static_cast<uint32_t>(eight >> 16)) << 2 |
                          hash_seen(hashes, static_cast<uint32_t>(eight >> 24)) << 3;
    if (seen == 0) continue;
    for (size_t k = 0; k < 4; ++k) {
      if ((seen >> k & 1) != 0 && !add_hashed_at(scan, slot, at + k, from, to, length)) {
        return false;
      }
    }
  }
  for (; at < last; ++at) {
    if (hash_seen(hashes, four_bytes(slot.bytes + at)) &&
        !add_hashed_at(scan, slot, at, from, to, length)) {
      return false;
    }
  }
  return true;
}

// Reads a chunk into its slot and finds the candidates of every text in it, block by block. A
// chunk in a hole holds no hit of a text that zeros cannot match: with only such texts, it is
// neither read nor searched.
void fill_slot(const Scan& scan, ScanSlot& slot, int64_t chunk) {
  const off_t start = static_cast<off_t>(chunk) * kScanChunk;
  const off_t wanted = std::min<off_t>(kScanChunk + scan.overlap, scan.size - start);
  slot.count = 0;
  slot.known = kScanChunk;
  slot.hole = false;
  slot.length = read_with_holes(scan.fd, scan.sparse, start, slot.bytes,
                                static_cast<size_t>(wanted), scan.zeros ? nullptr : &slot.hole);
  if (slot.length < 0) {
    slot.error = errno;
    return;
  }
  if (slot.hole) return;
  const size_t length = static_cast<size_t>(slot.length);
  if (scan.chunk_sum != nullptr) {
    slot.sum = scan.chunk_sum(slot.bytes, length);
    return;
  }
  for (size_t block = 0; block < kScanChunk; block += kScanBlock) {
    const size_t to = std::min(block + kScanBlock, size_t{kScanChunk});
    if (scan.hashed_count > 0 && length >= 4 && !add_hashed(scan, slot, block, to, length)) {
      return;
    }
    for (int i = 0; i < scan.alone_count; ++i) {
      const int text = scan.alone[i];
      const size_t end = std::min(to, starts_end(scan.plans[text], length));
      if (block < end && !add_candidates(slot, scan.plans[text], text, block, end)) return;
    }
  }
}

ScanSlot& slot_of(Scan& scan, int64_t chunk) {
  return scan.slots[chunk % scan.slot_count];
}

// Waits until the slot's value, free_for or ready, is the chunk, or kSlotStopped; returns whether
// it is the chunk.
bool wait_for(ScanSlot& slot, const int64_t& value, int64_t chunk) {
  std::unique_lock<std::mutex> hold(slot.lock);
  slot.changed.wait(hold, [&] { return value == chunk || value == kSlotStopped; });
  return value == chunk;
}

// Sets the slot's value, free_for or ready, and wakes whoever waits for it.
void set_and_wake(ScanSlot& slot, int64_t& value, int64_t chunk) {
  {
    const std::lock_guard<std::mutex> hold(slot.lock);
    value = chunk;
  }
  slot.changed.notify_all();
}

// Takes the next chunk of the pass in file order, waits until its slot is given back for it,
// fills it and hands it on, until the pass has no more chunks or stops.
void work_pass(Scan& scan) {
  for (;;) {
    if (scan.stop.load(std::memory_order_acquire)) return;
    const int64_t chunk = scan.next_chunk.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= scan.chunks) return;
    ScanSlot& slot = slot_of(scan, chunk);
    if (!wait_for(slot, slot.free_for, chunk)) return;
    fill_slot(scan, slot, chunk);
    set_and_wake(slot, slot.ready, chunk);
  }
}

// A worker: waits for each pass that opens and works in it, until the workers are to leave.
void work(Scan& scan) {
  platform_keep_signals_away();
  int64_t joined = 0;  // the last pass it worked in
  std::unique_lock<std::mutex> hold(scan.lock);
  for (;;) {
    scan.changed.wait(hold, [&] { return scan.leave || (scan.open && scan.pass != joined); });
    if (scan.leave) return;
    joined = scan.pass;
    ++scan.inside;
    hold.unlock();
    work_pass(scan);
    hold.lock();
    if (--scan.inside == 0) scan.changed.notify_all();
  }
}

// Starts the workers for the open target, waiting for a pass to open: all of them before any
// reads, so that no thread's start waits for the others' first reads. A thread the system refuses
// leaves the target with those started. Returns how many started.
int start_workers(Scan& scan, int workers) {
  scan.open = false;
  scan.leave = false;
  scan.inside = 0;
  scan.pass = 0;
  platform_prefer_large_pages(scan.slot_bytes, sizeof scan.slot_bytes);
  for (int i = 0; i < kChunkSlots; ++i) scan.slots[i].bytes = scan.slot_bytes[i];
  try {
    while (scan.worker_count < workers) {
      scan.workers[scan.worker_count] = std::thread(work, std::ref(scan));
      ++scan.worker_count;
    }
  } catch (const std::system_error&) {
  }
  return scan.worker_count;
}

// Gives the held chunk's slot back for the chunk a whole round of slots later.
void give_back(Scan& scan, int64_t chunk) {
  ScanSlot& slot = slot_of(scan, chunk);
  set_and_wake(slot, slot.free_for, chunk + scan.slot_count);
}

// Opens the pass, whose file, texts and chunks are set, for the workers from the chunk that holds
// position from on: each slot takes every slot_count-th chunk, the first of them at once.
void open_pass(Scan& scan, off_t from) {
  scan.first_chunk = from / kScanChunk;
  scan.next_chunk.store(scan.first_chunk, std::memory_order_relaxed);
  scan.slot_count = scan.worker_count + 2;
  for (int i = 0; i < scan.slot_count; ++i) {
    const int64_t first =
        scan.first_chunk +
        (i - scan.first_chunk % scan.slot_count + scan.slot_count) % scan.slot_count;
    scan.slots[i].free_for = first;
    scan.slots[i].ready = kSlotEmpty;
  }
  scan.held = -1;
  scan.stop.store(false, std::memory_order_relaxed);
  {
    const std::lock_guard<std::mutex> hold(scan.lock);
    scan.open = true;
    ++scan.pass;
  }
  scan.changed.notify_all();
  scan.active = true;
}

}  // namespace

ssize_t read_with_holes(int fd, bool sparse, off_t position, uint8_t* bytes, size_t length,
                        bool* hole) {
  if (hole != nullptr) *hole = false;
  if (!sparse) return platform_read_at(fd, position, bytes, length);
  size_t done = 0;
  while (done < length) {
    const off_t at = position + static_cast<off_t>(done);
    off_t data = 0, end = 0;
    if (!platform_next_data(fd, at, &data, &end)) {
      const ssize_t read = platform_read_at(fd, at, bytes + done, length - done);
      return read < 0 ? -1 : static_cast<ssize_t>(done) + read;
    }
    // The hole up to the data, or up to the end of the file when none follows.
    const size_t zeros =
        static_cast<size_t>(std::clamp<off_t>(data - at, 0, static_cast<off_t>(length - done)));
    if (hole != nullptr && done == 0 && (zeros == length || data >= end)) {
      *hole = true;
      return static_cast<ssize_t>(zeros);
    }
    memset(bytes + done, 0, zeros);
    done += zeros;
    if (data >= end || done == length) break;
    const size_t part = static_cast<size_t>(std::min<off_t>(end - data, length - done));
    const ssize_t read = platform_read_at(fd, data, bytes + done, part);
    if (read < 0) return -1;
    done += static_cast<size_t>(read);
    if (static_cast<size_t>(read) < part) break;
  }
  return static_cast<ssize_t>(done);
}

bool has_holes(int fd, off_t size) {
  // A file of one chunk or less is read whole faster than its holes are asked for.
  if (size <= kScanChunk) return false;
  off_t data = 0, end = 0;
  return platform_next_data(fd, 0, &data, &end) && (data > 0 || end < size);
}

int scan_workers(const Scan& scan, int fd, off_t size, off_t bytes) {
  const off_t paid = bytes / kWorkerBytes;
  // On a file that the device must deliver, the device is the limit, and one thread reading in
  // order keeps its read-ahead whole.
  if (scan.threads < 2 || paid < 2 || !platform_cached(fd, size)) return 0;
  return static_cast<int>(std::min<off_t>({scan.threads, kMostWorkers, paid}));
}

bool start_pass(Scan& scan, int fd, off_t size, int count, off_t from, int workers) {
  if (scan.worker_count == 0 && start_workers(scan, workers) == 0) return false;
  size_t longest = 0, shortest = SIZE_MAX;
  for (int i = 0; i < count; ++i) {
    longest = std::max(longest, scan.plans[i].length);
    shortest = std::min(shortest, scan.plans[i].length);
  }
  // No worker is inside a pass: the fields are the main thread's until the pass opens.
  scan.fd = fd;
  scan.size = size;
  scan.overlap = static_cast<int>(longest) - 1;
  scan.chunk_sum = nullptr;
  scan.text_count = count;
  scan.sparse = has_holes(fd, size);
  scan.zeros = false;
  for (int i = 0; i < count; ++i) scan.zeros = scan.zeros || matches_zeros(scan.plans[i]);
  plan_hashes(scan);
  // The chunks that hold a start of the shortest text; the later starts of a file that grows are
  // left to the main thread.
  scan.chunks = (size - static_cast<off_t>(shortest) + kScanChunk) / kScanChunk;
  open_pass(scan, from);
  return true;
}

bool start_reading(Scan& scan, int fd, off_t from, off_t end, ChunkSum sum, int workers) {
  if (scan.worker_count == 0 && start_workers(scan, workers) == 0) return false;
  scan.fd = fd;
  scan.size = end;
  scan.overlap = 0;
  scan.chunk_sum = sum;
  scan.text_count = 0;
  scan.hashed_count = 0;
  scan.sparse = has_holes(fd, end);
  scan.zeros = true;
  scan.chunks = (end + kScanChunk - 1) / kScanChunk;
  open_pass(scan, from);
  return true;
}

void move_pass(Scan& scan, off_t from) {
  end_pass(scan);
  open_pass(scan, from);
}

void end_pass(Scan& scan) {
  if (!scan.active) return;
  scan.stop.store(true, std::memory_order_release);
  {
    const std::lock_guard<std::mutex> hold(scan.lock);
    scan.open = false;
  }
  for (int i = 0; i < scan.slot_count; ++i) {
    ScanSlot& slot = scan.slots[i];
    set_and_wake(slot, slot.free_for, kSlotStopped);
  }
  std::unique_lock<std::mutex> hold(scan.lock);
  scan.changed.wait(hold, [&] { return scan.inside == 0; });
  scan.active = false;
}

void end_workers(Scan& scan) {
  end_pass(scan);
  if (scan.worker_count == 0) return;
  {
    const std::lock_guard<std::mutex> hold(scan.lock);
    scan.leave = true;
  }
  scan.changed.notify_all();
  for (int i = 0; i < scan.worker_count; ++i) scan.workers[i].join();
  scan.worker_count = 0;
}

ScanSlot& take_chunk(Scan& scan, int64_t chunk) {
  // A chunk out of turn would leave the slots of those it passed to workers that never get them
  // back, and the main thread would wait for one of theirs forever; so it is a fault of the
  // program, which ends it at once.
  const int64_t turn = std::max(scan.held + 1, scan.first_chunk);
  if (chunk != turn) {
    warn("internal error: chunk %lld taken in the turn of chunk %lld",
         static_cast<long long>(chunk), static_cast<long long>(turn));
    abort();
  }
  if (scan.held >= 0) give_back(scan, scan.held);
  ScanSlot& slot = slot_of(scan, chunk);
  // A chunk that no worker has taken yet, as when the workers wait for a processor, the main
  // thread reads itself, in the slot that it gave back for it: so the workers never make the
  // search slower than one thread would be.
  int64_t untaken = chunk;
  if (scan.next_chunk.compare_exchange_strong(untaken, chunk + 1, std::memory_order_relaxed)) {
    fill_slot(scan, slot, chunk);
  } else {
    (void)wait_for(slot, slot.ready, chunk);
  }
  scan.held = chunk;
  scan.next = 0;
  return slot;
}
