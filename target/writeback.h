// The device writes of the buffers written back to a target, started by a thread of their own, so
// that the search never waits for the system to start them. Windows has no call to start one early
// and writes behind by itself, so there it starts no thread. The thread keeps every signal away,
// as the workers do; close_target ends it before the target is flushed or closed.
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
