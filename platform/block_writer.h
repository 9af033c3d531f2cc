// Writes blocks to a file on a thread of its own, so that the next block is
// made while the last one is written. For files on disk, whose writes always
// end: the thread takes no signals, which stay with the program's own thread.
// Each block written is sent on to the disk at once (its writeback started,
// not waited for), so that the sync that ends a file written whole has only
// the last block's worth left to wait for.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "platform/write_all.h"

namespace tabulon {

class BlockWriter {
 public:
  // `blockSize`: the room its own buffer starts with, given back by hand.
  BlockWriter(int fd, size_t blockSize);
  // Waits for the block being written, if any.
  ~BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Hands over the first n bytes of `block` to be written, once the block
  // before is written, and gives back that block's buffer in its place (its
  // bytes are stale, its size kept so that it need not grow again). Returns
  // 0, or the errno of a block before that failed; this one is then not
  // taken.
  int hand(std::string& block, size_t n);
  // Waits until every block handed over is written: 0 or the errno.
  int drain();

 private:
  void work();

  int fd_;
  off_t offset_ = 0;  // where the next block lands, for the writeback
  std::mutex mutex_;
  std::condition_variable hasWork_;  // a block handed over, or the end
  std::condition_variable idle_;     // the block written
  std::string writing_;
  size_t writingSize_ = 0;
  bool busy_ = false;
  bool quit_ = false;
  int error_ = 0;
  std::thread thread_;  // last: it starts on the members above
};

}  // namespace tabulon
