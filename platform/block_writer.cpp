#include "platform/block_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tabulon {

namespace {

// Started with every signal blocked, so that not even its first instant can
// take one meant for the program.
std::thread startWithSignalsBlocked(BlockWriter* writer, void (BlockWriter::*work)()) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  std::thread thread(work, writer);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

}  // namespace

BlockWriter::BlockWriter(int fd, size_t blockSize)
    : fd_(fd),
      offset_(std::max<off_t>(::lseek(fd, 0, SEEK_CUR), 0)),
      thread_(startWithSignalsBlocked(this, &BlockWriter::work)) {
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
    if (!busy_) return;
    lock.unlock();
    const int err = writeAll(fd_, writing_.data(), writingSize_) ? 0 : errno;
    if (err == 0) {
      const auto n = static_cast<off_t>(writingSize_);
      // Only a start: a file that cannot take it (a pipe) is written all
      // the same.
      ::sync_file_range(fd_, offset_, n, SYNC_FILE_RANGE_WRITE);
      offset_ += n;
    }
    lock.lock();
    if (error_ == 0) error_ = err;
    busy_ = false;
    idle_.notify_one();
  }
}

}  // namespace tabulon
