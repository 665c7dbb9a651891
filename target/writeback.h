// The threads that work beside the main thread on the target's writes. One starts the device
// writes of the buffers written back, so that the search never waits for the system to start
// them; Windows has no call to start one early and writes behind by itself, so there it starts no
// such thread. The other makes the writes of a piece of work that the main thread hands it, the
// patches of a view written back (target/target.h), while the search reads on. Each keeps every
// signal away, as the workers do; close_target ends them before the target is flushed or closed.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <thread>

// Ranges waiting for their device write to start; when more come, the main thread starts one
// itself.
constexpr int kWritebackRanges = 64;

// A range of a file whose device write is to start.
struct WritebackRange {
  int fd;
  off_t position;
  off_t length;
};

// The thread and the ranges that wait for it, in the order given. Statically allocated.
struct Writebacks {
  bool running;  // the thread runs
  std::mutex lock;
  std::condition_variable changed;  // a range came, or the thread is to leave
  bool leave;                       // the thread leaves once no range waits
  int first;                        // the range that waited longest, in ranges
  int count;                        // ranges waiting
  WritebackRange ranges[kWritebackRanges];
  std::thread thread;
};

// Has the device start writing the range of the file, without waiting: by the thread, which is
// started for the first, or when it cannot be, or too many wait, at once. Where the system has no
// call to start it, does nothing and starts no thread.
void start_writeback_later(Writebacks& writebacks, int fd, off_t position, off_t length);

// Waits until the device writes of every range given have started, and ends the thread, so that
// the files may be closed. Does nothing when it does not run.
void end_writebacks(Writebacks& writebacks);

// The work the writing thread does on data, handed to it by work_later.
using Work = void (*)(void* data);

// Pieces of work handed to the writing thread that it may not have done yet. With one the two
// threads wait for each other at every view; two were as fast as four and eight, and each batch
// of writes holds up to 256 KiB that a search of dense hits touches.
constexpr int kWriterQueue = 2;

// The writing thread and the work handed to it, done in the order handed. Statically allocated.
struct Writer {
  bool running;  // the thread runs
  std::mutex lock;
  std::condition_variable changed;  // work came, a piece is done, or the thread is to leave
  bool leave;                       // the thread leaves once it has done every piece
  int64_t handed;                   // pieces handed on so far
  int64_t done;                     // pieces done so far
  Work works[kWriterQueue];         // the pieces not yet done, by their number modulo the queue
  void* data[kWriterQueue];         // what each works on
  std::thread thread;
};

// Has the thread do the work on the data while the caller goes on, after the pieces handed on
// before; where the thread cannot be started, does it at once. Returns its number, from 1 on. The
// caller hands on at most kWriterQueue pieces that it has not awaited, and awaits one before it
// reads what the work leaves in data.
[[nodiscard]] int64_t work_later(Writer& writer, Work work, void* data);

// Waits until the piece of that number, and so every piece before it, is done.
void await_work(Writer& writer, int64_t piece);

// Waits until every piece is done and ends the thread. Does nothing when it does not run.
void end_writer(Writer& writer);
