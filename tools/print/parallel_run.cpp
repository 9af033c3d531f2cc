#include "tools/print/parallel_run.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "common/locations.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/quiet_thread.h"
#include "tools/print/job_errors.h"
#include "tools/print/stop_signal.h"

namespace tabulon::print {

namespace {

// A chunk's output is about this many bytes: large enough that a write and
// the threads' meeting cost little beside it, small enough that the first
// write starts soon and the chunks in flight stay in the caches.
constexpr size_t kChunkBytes = 256 * 1024;
// One thread merging while this one writes: on the bench machine a second
// made the run slower, the threads then contending for the memory that
// the writes into the page cache need.
constexpr int kMostWorkers = 1;
// How long the writing thread looks for the next chunk before it sleeps:
// waking a thread takes longer than a chunk's merge.
constexpr int kSpins = 1 << 16;

struct Item {
  long long entry;  // its place in the index
  int record;
};

// One chunk of items merged: its bytes and what the run counts of it.
struct Chunk {
  // The room, its bytes not set before the merge puts them.
  std::unique_ptr<char[]> bytes;
  size_t capacity = 0;
  size_t size = 0;
  long long read = 0;
  long long printed = 0;
  // A failure of the chunk's read, at `failedEntry`: the chunk ends there.
  std::exception_ptr failure;
  long long failedEntry = 0;
};

// Room for n bytes in the chunk, the bytes it holds kept.
void allocate(Chunk& chunk, size_t n) {
  std::unique_ptr<char[]> room(new char[n]);
  if (chunk.size > 0) std::memcpy(room.get(), chunk.bytes.get(), chunk.size);
  chunk.bytes = std::move(room);
  chunk.capacity = n;
}

// The index's live entries from --from-record on, and how it ended.
struct Entries {
  std::vector<Item> items;
  long long count = 0;  // entries read before the end entry
  std::exception_ptr failure;
};

Entries readEntries(const PrintOptions& options, const ParallelInput& in) {
  Entries e;
  const long long inFile = recordCount(in.index.handle);
  e.items.reserve(static_cast<size_t>(std::max(0LL, inFile)));
  try {
    forEachLiveEntry(
        in.index, in.walk,
        [&](long long n) {
          e.count = n;
          return true;
        },
        [&](const IndexEntry& entry, long long n) {
          if (n >= options.fromRecord) e.items.push_back({n, entry.recordNumber});
          // An index without its end entry goes on past its end in entries
          // of bytes 0, naming record 0: the first of them ends the run.
          return n <= inFile;
        });
  } catch (const Failure& failure) {
    e.failure = std::make_exception_ptr(FileError{in.indexName, failure.code, {}});
  }
  return e;
}

// Merges the items of a chunk into its bytes, as the run record by record
// merges them.
class ChunkMerger {
 public:
  ChunkMerger(const PrintOptions& options, const ParallelInput& in)
      : options_(options), in_(in), record_(in.record) {
    if (!options.utf8) {
      merged_.callerRoom = [this](size_t n) { return room(n); };
      merged_.textOnly = true;
    }
  }

  void merge(const Item* first, const Item* last, Chunk& chunk) {
    chunk_ = &chunk;
    chunk.size = 0;
    chunk.read = 0;
    chunk.printed = 0;
    chunk.failure = nullptr;
    for (const Item* item = first; item != last; ++item) {
      try {
        onFile(in_.dataName, [&] {
          readSharedRecord(in_.data.handle, item->record, record_.bytes.data(), kLocRunReadRecord);
          return 0;
        });
      } catch (...) {
        chunk.failure = std::current_exception();
        chunk.failedEntry = item->entry;
        return;
      }
      ++chunk.read;
      if (in_.selection.selectionActive && !recordMatches(in_.selection, record_, in_.catalog))
        continue;
      mergeByPlan(in_.merge.plan, record_, merged_);
      if (options_.utf8) {
        utf8_.clear();
        appendMerged(merged_, true, utf8_);
        std::memcpy(room(utf8_.size()), utf8_.data(), utf8_.size());
        chunk.size += utf8_.size();
      } else {
        chunk.size += merged_.size;
      }
      ++chunk.printed;
    }
  }

 private:
  // Room for n bytes after the chunk's bytes so far.
  char* room(size_t n) {
    Chunk& c = *chunk_;
    if (c.capacity - c.size < n) allocate(c, std::max(2 * c.capacity, c.size + n));
    return c.bytes.get() + c.size;
  }

  const PrintOptions& options_;
  const ParallelInput& in_;
  DataRecord record_;
  MergedRecord merged_;
  std::string utf8_;
  Chunk* chunk_ = nullptr;
};

// The worker threads and the ring of chunks they fill: chunk c in slot
// c % slots, taken again once the chunk before it in that slot is written.
// The calling thread writes the chunks in order and alone takes signals.
class ChunkRing {
 public:
  ChunkRing(const PrintOptions& options, const ParallelInput& in, const std::vector<Item>& items,
            size_t perChunk, size_t chunkBytes, int workers)
      : options_(options),
        in_(in),
        items_(items),
        perChunk_(perChunk),
        chunks_((items.size() + perChunk - 1) / perChunk),
        slots_(2 * static_cast<size_t>(workers) + 2) {
    for (Slot& slot : slots_)
      allocate(slot.chunk, chunkBytes);
    // The first chunk is merged here while the threads start on the next.
    next_ = 1;
    try {
      for (int i = 0; i < workers && static_cast<size_t>(i) < chunks_; ++i) {
        auto merger = std::make_unique<ChunkMerger>(options_, in_);
        threads_.push_back(threadWithoutSignals([this, m = merger.get()] { work(*m); }));
        mergers_.push_back(std::move(merger));
      }
    } catch (const std::system_error&) {
      // Fewer threads (a process limit): those started do the work, or
      // else the calling thread.
    }
  }
  ~ChunkRing() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    freed_.notify_all();
    for (std::thread& t : threads_)
      t.join();
  }
  ChunkRing(const ChunkRing&) = delete;
  ChunkRing& operator=(const ChunkRing&) = delete;

  size_t chunks() const { return chunks_; }
  const Item& firstItem(size_t c) const { return items_[c * perChunk_]; }
  const Item& lastItem(size_t c) const { return *(endItem(c) - 1); }

  // Chunk c, once merged; it stays until `written`.
  Chunk& wait(size_t c) {
    Slot& slot = slots_[c % slots_.size()];
    if (c == 0 || threads_.empty()) {
      if (!merger_) merger_ = std::make_unique<ChunkMerger>(options_, in_);
      merger_->merge(&firstItem(c), endItem(c), slot.chunk);
      return slot.chunk;
    }
    for (int i = 0; i < kSpins && !slot.done.load(std::memory_order_acquire); ++i) {
    }
    if (!slot.done.load(std::memory_order_acquire)) {
      std::unique_lock<std::mutex> lock(mutex_);
      merged_.wait(lock, [&] { return slot.done.load(std::memory_order_acquire); });
    }
    return slot.chunk;
  }
  void written(size_t c) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slots_[c % slots_.size()].done.store(false, std::memory_order_relaxed);
      written_ = c + 1;
      wake = written_ >= wakeAt_;
    }
    if (wake) freed_.notify_all();
  }

 private:
  struct Slot {
    Chunk chunk;
    std::atomic<bool> done{false};
  };

  const Item* endItem(size_t c) const {
    return items_.data() + std::min(items_.size(), (c + 1) * perChunk_);
  }

  void work(ChunkMerger& merger) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const size_t c = next_++;
      if (c < chunks_ && c >= written_ + slots_.size()) {
        // The ring is full: this thread sleeps until half of it is free,
        // so that it is woken once for every few chunks, not for each (a
        // wake costs the writing thread a call into the kernel).
        wakeAt_ = c - slots_.size() / 2;
        freed_.wait(lock, [&] { return quit_ || written_ >= wakeAt_; });
        wakeAt_ = 0;
      }
      if (quit_ || c >= chunks_) return;
      if (quit_ || c >= chunks_) return;
      lock.unlock();
      Slot& slot = slots_[c % slots_.size()];
      try {
        merger.merge(&firstItem(c), endItem(c), slot.chunk);
      } catch (...) {
        // Memory not to be had, say: the run ends with this chunk.
        slot.chunk.failure = std::current_exception();
        slot.chunk.failedEntry = firstItem(c).entry;
      }
      lock.lock();
      slot.done.store(true, std::memory_order_release);
      merged_.notify_one();
    }
  }

  const PrintOptions& options_;
  const ParallelInput& in_;
  const std::vector<Item>& items_;
  const size_t perChunk_;
  const size_t chunks_;
  std::vector<Slot> slots_;
  std::unique_ptr<ChunkMerger> merger_;                // with no threads
  std::vector<std::unique_ptr<ChunkMerger>> mergers_;  // the threads'
  std::mutex mutex_;
  std::condition_variable freed_;   // a slot written, or the end
  std::condition_variable merged_;  // a chunk merged
  size_t next_ = 0;                 // the chunk to be taken next
  size_t written_ = 0;              // the chunks written
  size_t wakeAt_ = 0;               // a thread waits until written_ is this
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

// A chunk's counts into the run's; its failure thrown.
void count(const Chunk& chunk, RunCounts& counts) {
  counts.read += chunk.read;
  counts.printed += chunk.printed;
  if (chunk.failure) {
    counts.entry = chunk.failedEntry;
    std::rethrow_exception(chunk.failure);
  }
}

}  // namespace

int parallelWorkers(const PrintOptions& options, const Output& out) {
  if (!out.writesFile() || options.printer || options.limit >= 0 || faultsPending()) return 0;
  if (!options.split.empty() || !options.each.empty() || options.dryRun) return 0;
  return std::min(kMostWorkers, processorsAvailable() - 1);
}

long long runInParallel(const PrintOptions& options, const ParallelInput& in, int workers,
                        Output& out, RunCounts& counts) {
  // Both files are mapped (or read whole) for the threads; the index is
  // read here, the records there.
  try {
    prepareSharedReads(in.index.handle, kLocRunFirstEntry);
    in.index.sharedReads = true;
  } catch (const Failure& failure) {
    throw FileError{in.indexName, failure.code, {}};
  }
  std::exception_ptr dataFailure;
  try {
    prepareSharedReads(in.data.handle, kLocRunReadRecord);
  } catch (const Failure& failure) {
    dataFailure = std::make_exception_ptr(FileError{in.dataName, failure.code, {}});
  }
  const Entries entries = readEntries(options, in);
  // A failure to read the data file is the first record's; a run with no
  // record reads nothing.
  if (dataFailure && !entries.items.empty()) {
    counts.entry = entries.items.front().entry;
    std::rethrow_exception(dataFailure);
  }
  // Records per chunk, from the most bytes the form gives a record.
  const MergePlan& plan = in.merge.plan;
  size_t perRecord = plan.text.size() + plan.valueRoom + 64;
  for (int f : plan.slotFields)
    perRecord += static_cast<size_t>(std::max(in.record.length[f], 0LL));
  if (options.utf8) perRecord *= 3;  // a code page 437 byte is up to 3 in UTF-8
  const size_t perChunk = std::max<size_t>(1, kChunkBytes / perRecord);
  out.takeBlocksAsWritten();
  {
    ChunkRing ring(options, in, entries.items, perChunk, perChunk * perRecord, workers);
    for (size_t c = 0; c < ring.chunks(); ++c) {
      Chunk& chunk = ring.wait(c);
      counts.entry = ring.firstItem(c).entry;
      if (stopSignal != 0) {
        stopSignal = 0;
        counts.stopped = true;
        return entries.count;
      }
      if (!chunk.failure) out.writeNow(std::string_view(chunk.bytes.get(), chunk.size));
      count(chunk, counts);
      counts.entry = ring.lastItem(c).entry;
      ring.written(c);
    }
  }
  if (entries.failure) {
    counts.entry = entries.count;
    std::rethrow_exception(entries.failure);
  }
  return entries.count;
}

}  // namespace tabulon::print
