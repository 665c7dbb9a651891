// The parallel search of one file: worker threads read it a chunk at a time, each chunk into a
// buffer of its own, and find the candidate hits of one or more search texts there, in the file
// as it was before the command wrote anything; the main thread takes the chunks in file order and
// makes the candidates exact (hits/match.h).
//
// The workers are portable std::threads, as many as platform_processors and TAVLEK_THREADS allow
// and the file's size pays for. They are started once for the open target, all before any of them
// reads, so that no start waits for the reads of the others, and wait between passes; a pass opens
// as the target's search begins, and the workers end when it is closed. A worker takes the next
// chunk in file order and preads it, with the longest search text less one byte after it, into
// the chunk's slot. Slots go round, one per worker and two more; a lock and a condition variable
// per slot hand it to the main thread (ready) and back (free_for), so that a worker waits only
// for its own slot and the main thread only for the chunk it needs. (An atomic's wait would do
// the same with less, but MinGW's C++ library builds it on a fallback without a futex, and with
// it the Windows program hung under Wine.) The workers keep every signal away
// (platform_keep_signals_away), so that the stop signals reach the main thread.
//
// The threads. Chunk c has slot c % slot_count, and each slot starts free for its first chunk.
// The main thread takes the chunks strictly in turn, and before it waits for chunk c it gives the
// slot of c - 1 back for c - 1 + slot_count, so the slots of chunks c to c + slot_count - 1 are
// all free for them. Workers take chunks from next_chunk in increasing order, one each at a time,
// and set ready once a chunk is filled, also after a failed read (length -1). So the chunk the
// main thread waits for is being filled in a slot free for it, or the next worker to take a chunk
// takes it: the wait on ready always ends, and no two threads wait for each other. A worker waits
// only for free_for, which end_pass sets to kSlotStopped in every slot, and between passes for
// the next, under the scan's lock. A worker touches only its chunk's slot (free_for and ready
// under its lock, the bytes and candidates before it sets ready), the pass's fields, set while no
// worker is inside a pass and read once inside it, the atomics next_chunk and stop,
// platform_read_at into its slot (errno is the thread's own; the test build's failure seam has a
// lock), and the search kernels: nothing process-wide, no message, no printable() slot, no
// Windows wide-name buffer.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/common.h"
#include "search/many.h"
#include "search/search.h"

// Worker threads one target starts at most, whatever the processors.
constexpr int kMostWorkers = 16;
// Hit starts per chunk, the part of the file a worker reads and searches at a time. The test build
// shrinks it, so that small files cross many chunk edges.
#ifndef TAVLEK_SCAN_CHUNK
#define TAVLEK_SCAN_CHUNK (1 << 20)
#endif
constexpr int kScanChunk = TAVLEK_SCAN_CHUNK;
// Chunks read ahead of the main thread at most: one per worker and two more, so that a worker
// seldom waits for the main thread to give its slot back.
constexpr int kChunkSlots = kMostWorkers + 2;
// A chunk also holds the bytes after it that a hit starting at its end covers: at most the longest
// search text less one byte, which a command text bounds.
static_assert(kWindowKeep >= kCommandTextSize);
// The bytes a slot holds: a chunk and the longest search text less one byte after it.
constexpr int kSlotBytes = kScanChunk + kWindowKeep;
// The bytes of a file that pay for one worker: its start, its first touch of its slot and its
// end cost about what one thread takes to read this much alone, so a file gets one worker per so
// many bytes, and none below two of them, where the main thread alone is as fast (measured on
// page-cached files of 8 MiB to 1 GiB: see bench/README.md). The test build lowers it to a
// chunk, so that files from 128 bytes on are searched by workers.
#ifndef TAVLEK_WORKER_BYTES
#define TAVLEK_WORKER_BYTES (8 << 20)
#endif
constexpr off_t kWorkerBytes = TAVLEK_WORKER_BYTES;
static_assert(kWorkerBytes >= kScanChunk);
// Candidates one chunk holds; those of a chunk with more are left to the main thread from the last
// one on. The test build shrinks it, so that this happens often.
#ifndef TAVLEK_CHUNK_CANDIDATES
#define TAVLEK_CHUNK_CANDIDATES (1 << 15)
#endif
constexpr int kChunkCandidates = TAVLEK_CHUNK_CANDIDATES;
// Search texts one pass looks for at once: a command's one, or those of a command file's group.
constexpr int kPassTexts = 16384;
static_assert(kPassTexts <= INT16_MAX && kPassTexts <= UINT16_MAX + 1);
// From this many search texts on, a pass tests every position once for all the texts that have four
// bytes in a row that are not wildcards, in a case-sensitive search: by a hash of its four bytes
// looked up among theirs. Fewer texts are faster each by its own vector pass. Where the half-byte
// tables of their windows (search/many.h) pass few positions, the hash looks only at those, and is
// faster from kTabledTexts texts on.
constexpr int kHashedTexts = 24;
constexpr int kTabledTexts = 4;
// The hash of four bytes is this many bits.
constexpr int kHashBits = 16;
// Chunks of a hole from which on the main thread moves the pass past it rather than take each.
constexpr int kHoleChunks = 16;
// Marks a slot that no worker may fill any more, as the pass stops, and one that holds nothing.
constexpr int64_t kSlotStopped = -2;
constexpr int64_t kSlotEmpty = -1;

// A chunk of the file as a worker read it, and its candidates: the offsets from the chunk's start
// at which a search text matched, in increasing order for each text. A worker fills it once the
// main thread has given it back for that chunk, and hands it on by ready; the main thread reads it
// only after that, and gives it back once done with it. Each slot has a lock and a condition of
// its own, so that a worker waits only for its slot and the main thread only for the chunk it
// needs.
struct ScanSlot {
  uint8_t* bytes;                   // the chunk's bytes and the ones a hit at its end covers, in
                                    // the scan's slot bytes, page-aligned as the target's buffer
  std::mutex lock;                  // over free_for and ready
  std::condition_variable changed;  // free_for or ready changed
  int64_t free_for;                 // the chunk a worker may fill it with, or kSlotStopped
  int64_t ready;                    // the chunk it holds, filled, or kSlotEmpty
  ssize_t length;                   // bytes read, -1 when the read failed
  int error;                        // the errno of the read that failed
  int known;                        // hit starts from the chunk's start below which every
                                    // candidate is here
  int count;                        // candidates
  bool hole;                        // the chunk lies in a hole of the file, which no text of the
                                    // pass matches: its bytes, all zeros, were not put in the slot
  uint32_t at[kChunkCandidates];    // where each starts, from the chunk's start
  uint16_t text[kChunkCandidates];  // and which search text of the pass it is a hit of
  uint64_t sum;                     // a reading pass's sum of the bytes read
};

// A sum that a reading pass takes of each chunk, as a worker read it, so that a sum of a large
// range is taken by the workers too.
using ChunkSum = uint64_t (*)(const uint8_t* bytes, size_t length);

// The worker threads, their slots, and the pass they work on: the file, its size when the pass
// began, and the search texts. Statically allocated; its memory is touched only by the chunks
// a pass reads.
struct Scan {
  int threads;          // the most threads a search may use; 0 or 1 for the main thread alone
  bool active;          // a pass runs: workers read the file
  int fd;               // the file
  off_t size;           // its size when the pass began; a worker reads no byte past it
  int64_t first_chunk;  // the pass's first chunk
  int64_t chunks;       // chunks up to the last that holds a hit start of the shortest text
  int overlap;          // the longest search text less one: the bytes a chunk holds past its end
  ChunkSum chunk_sum;   // what a reading pass takes of each chunk; nullptr for a search
  bool sparse;          // the file has holes, which the workers do not read
  bool zeros;           // every chunk's zeros are wanted: a text of the pass matches zeros, as
                        // a hole holds, or a reading pass sums every byte
  int text_count;       // search texts
  SearchPlan plans[kPassTexts];  // the texts, prepared: a copy of the command's plan, or a
                                 // group's, which the caller of start_pass puts here
  // The texts found by the hash of four bytes: for each, where its four bytes are, -1 for a text
  // that has its own pass; the hashes of the texts' four bytes as bits, for the test at every
  // position; and the texts of each hash, as chains. The others, each by its own pass.
  int hashed_count;
  int window[kPassTexts];
  int alone_count;
  int alone[kPassTexts];
  int widest;  // the largest window
  uint8_t hashes[(1 << kHashBits) / 8];
  ManyPlan many;  // the half-byte tables of the windows, which pass few positions on to the hash
  int16_t hash_first[1 << kHashBits];
  int16_t hash_next[kPassTexts];
  int worker_count;  // workers started for the open target
  int slot_count;    // slots in use, one per worker and two more
  int64_t held;      // the chunk the main thread holds as the target's view, -1 for none
  int next;          // the next candidate of the held chunk the main thread looks at
  std::atomic<int64_t> next_chunk;  // the chunk the next worker takes
  std::atomic<bool> stop;           // the workers end the chunk they hold and leave the pass
  // What the workers wait for between passes, under lock: a pass to open, its number changed,
  // or the workers to leave; and, for end_pass, the workers still inside the pass.
  std::mutex lock;
  std::condition_variable changed;
  bool open;     // a pass takes workers
  int64_t pass;  // the number of the latest pass opened
  bool leave;    // the workers end
  int inside;    // workers inside a pass
  std::thread workers[kMostWorkers];
  ScanSlot slots[kChunkSlots];
  // The slots' bytes, apart from their locks, so that the system may give them whole large pages.
  alignas(4096) uint8_t slot_bytes[kChunkSlots][kSlotBytes];
};

// The workers that a pass over bytes bytes of the open file, whose size is size, starts: one per
// kWorkerBytes of them, as many as the threads allow, the main thread's aside; 0 where one thread
// reads as fast, for fewer than two workers' bytes or a file not in memory.
[[nodiscard]] int scan_workers(const Scan& scan, int fd, off_t size, off_t bytes);

// Starts a pass over the file, whose size is size, for the search texts of the first count plans
// of the scan, each at least one byte long, from the chunk that holds position from on, with
// workers threads: those started for the open target, or as many as that started now. Returns
// false, with no pass, when no thread could be started.
[[nodiscard]] bool start_pass(Scan& scan, int fd, off_t size, int count, off_t from, int workers);

// Starts a pass that reads the file and searches for nothing: the chunks from the one that holds
// position from up to the one that holds the byte before end, each read no further than end and
// summed by sum, with workers threads, as start_pass does. Returns false, with no pass, when no
// thread could be started.
[[nodiscard]] bool start_reading(Scan& scan, int fd, off_t from, off_t end, ChunkSum sum,
                                 int workers);

// Moves the running pass on to the chunk that holds position from, past chunks that the main
// thread need not take, as those in a hole are for texts that zeros cannot match: the workers
// end the chunks they read, and take those from there on.
void move_pass(Scan& scan, off_t from);

// Makes the workers end the chunks they read and leave the pass, and waits until they have. The
// chunk that the main thread held keeps its bytes until the next pass. Does nothing when no pass
// runs.
void end_pass(Scan& scan);

// Ends the pass, if one runs, and the workers, and waits for them to end, as the target closes.
// Does nothing when none runs.
void end_workers(Scan& scan);

// Reads up to length bytes at a position of a file as platform_read_at does, each part of a hole
// of the file as zeros, without reading it, on a file whose holes sparse says to look for. With
// hole not nullptr, a part wholly in a hole is not even zeroed: *hole then says so. Returns the
// count of bytes, less than length only at the end of the file, or -1 after a read error.
[[nodiscard]] ssize_t read_with_holes(int fd, bool sparse, off_t position, uint8_t* bytes,
                                      size_t length, bool* hole);

// Whether an open file of the given size, more than a chunk, has holes, as far as its file system
// tells.
[[nodiscard]] bool has_holes(int fd, off_t size);

// Gives the chunk the main thread holds back to the workers, and waits for the given chunk, the
// one after that or else the pass's first, and holds it; any other chunk ends the program as a
// fault of its own. Returns the slot of the chunk. A stop signal does not cut the wait short:
// every chunk is read within a moment.
[[nodiscard]] ScanSlot& take_chunk(Scan& scan, int64_t chunk);
