// The thread that starts the device writes of the buffers written back, and the one that writes
// what the main thread hands it.
#include "target/writeback.h"

#include <system_error>

#include "platform/platform.h"

namespace {

// The thread: starts the device write of each range in the order given, until told to leave
// with none waiting.
void start_writebacks(Writebacks& writebacks) {
  platform_keep_signals_away();
  std::unique_lock<std::mutex> hold(writebacks.lock);
  for (;;) {
    writebacks.changed.wait(hold, [&] { return writebacks.leave || writebacks.count > 0; });
    if (writebacks.count == 0) return;
    const WritebackRange range = writebacks.ranges[writebacks.first];
    writebacks.first = (writebacks.first + 1) % kWritebackRanges;
    --writebacks.count;
    hold.unlock();
    platform_start_writeback(range.fd, range.position, range.length);
    hold.lock();
  }
}

}  // namespace

void start_writeback_later(Writebacks& writebacks, int fd, off_t position, off_t length) {
  if (!platform_starts_writeback()) return;
  if (!writebacks.running) {
    writebacks.leave = false;
    writebacks.first = 0;
    writebacks.count = 0;
    try {
      writebacks.thread = std::thread(start_writebacks, std::ref(writebacks));
      writebacks.running = true;
    } catch (const std::system_error&) {
      platform_start_writeback(fd, position, length);
      return;
    }
  }
  {
    const std::lock_guard<std::mutex> hold(writebacks.lock);
    if (writebacks.count < kWritebackRanges) {
      writebacks.ranges[(writebacks.first + writebacks.count++) % kWritebackRanges] =
          WritebackRange{fd, position, length};
      writebacks.changed.notify_one();
      return;
    }
  }
  platform_start_writeback(fd, position, length);
}

namespace {

// Tells one of the threads to leave once it has nothing more to do, and waits for it to end.
template <typename Threaded>
void end_thread(Threaded& threaded) {
  if (!threaded.running) return;
  {
    const std::lock_guard<std::mutex> hold(threaded.lock);
    threaded.leave = true;
  }
  threaded.changed.notify_all();
  threaded.thread.join();
  threaded.running = false;
}

}  // namespace

void end_writebacks(Writebacks& writebacks) {
  end_thread(writebacks);
}

namespace {

// The writing thread: does each piece of work handed to it, in order, until told to leave.
void do_work(Writer& writer) {
  platform_keep_signals_away();
  std::unique_lock<std::mutex> hold(writer.lock);
  for (;;) {
    writer.changed.wait(hold, [&] { return writer.leave || writer.done < writer.handed; });
    if (writer.done == writer.handed) return;
    const int at = static_cast<int>(writer.done % kWriterQueue);
    const Work work = writer.works[at];
    void* const data = writer.data[at];
    hold.unlock();
    work(data);
    hold.lock();
    ++writer.done;
    writer.changed.notify_all();
  }
}

}  // namespace

int64_t work_later(Writer& writer, Work work, void* data) {
  if (!writer.running) {
    writer.leave = false;
    try {
      writer.thread = std::thread(do_work, std::ref(writer));
      writer.running = true;
    } catch (const std::system_error&) {
      work(data);
      return writer.done;
    }
  }
  int64_t piece;
  {
    const std::lock_guard<std::mutex> hold(writer.lock);
    const int at = static_cast<int>(writer.handed % kWriterQueue);
    writer.works[at] = work;
    writer.data[at] = data;
    piece = ++writer.handed;
  }
  writer.changed.notify_all();
  return piece;
}

void await_work(Writer& writer, int64_t piece) {
  std::unique_lock<std::mutex> hold(writer.lock);
  writer.changed.wait(hold, [&] { return writer.done >= piece; });
}

void end_writer(Writer& writer) {
  end_thread(writer);
}
