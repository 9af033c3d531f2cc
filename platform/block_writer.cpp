/*
 * One block at a time passes to the thread: hand waits until busy_ is false, swaps the buffers and
 * sets it, then work writes with the mutex released and clears it. The first error is kept, and
 * hand then refuses later blocks.
 */
#include "platform/block_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/thread_without_signals.h"

namespace tabulon {

BlockWriter::BlockWriter(int fd, size_t blockSize)
    : fd_(fd), thread_(threadWithoutSignals([this] { work(); })) {
  std::lock_guard<std::mutex> lock(mutex_);
  writing_.reserve(blockSize);
}

BlockWriter::~BlockWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  hasWork_.notify_one();
  thread_.join();
}

int BlockWriter::hand(std::string& block, size_t n) {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return !busy_; });
  if (error_ != 0) return error_;
  writing_.swap(block);
  writingSize_ = n;
  busy_ = true;
  hasWork_.notify_one();
  return 0;
}

int BlockWriter::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return !busy_; });
  return error_;
}

void BlockWriter::work() {
  pthread_setname_np(pthread_self(), "block writer");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    hasWork_.wait(lock, [this] { return busy_ || quit_; });
    // busy_ is tested before quitting, so a block still pending when the destructor sets quit_ is
    // written first.
    if (!busy_) return;
    lock.unlock();
    // While the lock is released, busy_ keeps hand from swapping writing_.
    const int err = writeAll(fd_, writing_.data(), writingSize_) ? 0 : errno;
    lock.lock();
    if (error_ == 0) error_ = err;
    busy_ = false;
    idle_.notify_one();
  }
}

}  // namespace tabulon
