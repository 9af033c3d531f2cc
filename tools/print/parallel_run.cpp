#include "tools/print/parallel_run.h"

#include <time.h>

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

#include "common/failure.h"
#include "common/locations.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/quiet_thread.h"
#include "tools/print/job_errors.h"
#include "tools/print/stop_signal.h"

namespace tabulon::print {

namespace {

// A chunk's output ends where the file's bytes reach a multiple of this, the
// record there going on in the next chunk: the system takes a write of
// whole aligned blocks this large into large pages, 35-40% faster than
// writes that end anywhere. Large enough that a write and the threads'
// meeting cost little beside it, small enough that the first write starts
// soon and the chunks in flight stay in the caches.
constexpr size_t kChunkBytes = 256 * 1024;
// A chunk also ends after this many entries, so that a run whose records
// are mostly not selected still looks for a stop now and then.
constexpr long long kMostEntries = 4096;
// The chunks merged ahead of the one being written, and that one.
constexpr size_t kSlots = 4;
// How long a thread looks for what it waits for before it sleeps: a thread
// woken from a sleep starts late on a machine whose idle processors sleep,
// and one that looks long may keep from its processor the thread it waits
// for.
constexpr long long kLookNs = 50'000;

long long nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// A pause in a loop that looks, where the processor has one.
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// True once `done` holds, false when it does not after kLookNs.
template <class Done>
bool lookFor(Done&& done) {
  if (done()) return true;
  const long long until = nowNs() + kLookNs;
  do {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      pause();
    }
  } while (nowNs() < until);
  return done();
}

// One chunk of index entries merged: its bytes and what the run counts of
// it.
struct Chunk {
  // The room, its bytes not set before the merge puts them.
  std::unique_ptr<char[]> bytes;
  size_t capacity = 0;
  size_t size = 0;
  long long entries = 0;     // the live entries it covers
  long long firstEntry = 0;  // their places in the index
  long long lastEntry = 0;
  long long read = 0;
  long long printed = 0;
  bool continues = false;  // its first bytes end the record before it
  // A failure that ends the chunk and the run, not written, and the run's
  // place then.
  std::exception_ptr failure;
  long long failedAt = 0;

  void clear() {
    size = 0;
    entries = read = printed = 0;
    continues = false;
    failure = nullptr;
  }
};

// Room for n bytes in the chunk, the bytes it holds kept.
void allocate(Chunk& chunk, size_t n) {
  std::unique_ptr<char[]> room(new char[n]);
  if (chunk.size > 0) std::memcpy(room.get(), chunk.bytes.get(), chunk.size);
  chunk.bytes = std::move(room);
  chunk.capacity = n;
}

// The walk over the index from --from-record on, each live entry's record
// read and merged into a chunk as the run record by record merges it.
class ChunkMerger {
 public:
  ChunkMerger(const PrintOptions& options, const ParallelInput& in)
      : options_(options), in_(in), record_(in.record) {
    if (!options.utf8) {
      merged_.callerRoom = [this](size_t n) { return room(n); };
      merged_.textOnly = true;
    }
  }

  // The data file could not be prepared: its first read fails with `code`.
  void dataFailsWith(int code) { dataFailure_ = code; }

  // The walk: each chunk, once it ends, is given to `sink.hand`, the last
  // one as it is; the chunks merged into come from `sink.take`, whose
  // nullptr ends the walk, as does a chunk's failure. The output begins at
  // the file's start, as a new print file does (elsewhere its writes are
  // only not aligned). The entries read from the index before its end.
  template <class Sink>
  long long walk(Sink& sink) {
    chunk_ = sink.take();
    if (chunk_ == nullptr) return 0;
    chunk_->clear();
    size_t at = 0;  // where the chunk's bytes go in the output
    size_t end = kChunkBytes;
    const long long inFile = recordCount(in_.index.handle);
    long long count = 0;
    auto before = [&](long long n) {
      count = n;
      return true;
    };
    auto visit = [&](const IndexEntry& entry, long long n) {
      if (n < options_.fromRecord) return true;
      if (chunk_->entries == 0) chunk_->firstEntry = n;
      ++chunk_->entries;
      chunk_->lastEntry = n;
      if (!mergeRecord(entry.recordNumber)) return false;
      if (at + chunk_->size >= end || chunk_->entries == kMostEntries) {
        Chunk& full = *chunk_;
        const size_t over = at + full.size > end ? at + full.size - end : 0;
        full.size -= over;
        at += full.size;
        end = (at / kChunkBytes + 1) * kChunkBytes;
        sink.hand(full);
        chunk_ = sink.take();
        if (chunk_ == nullptr) return false;
        chunk_->clear();
        // The bytes past the end begin the next chunk. The chunk handed
        // over is read only up to its size, and its slot is not taken
        // again before the ring goes round (without a thread it is this
        // chunk, hence the move).
        std::memmove(room(over), full.bytes.get() + full.size, over);
        chunk_->size = over;
        chunk_->continues = over > 0;
      }
      // An index without its end entry goes on past its end in entries of
      // bytes 0, naming record 0: the first of them ends the run.
      return n <= inFile;
    };
    try {
      forEachLiveEntry(in_.index, in_.walk, before, visit);
    } catch (const Failure& failure) {
      // After the chunk's entries, at the last entry read, as the run
      // record by record has it.
      if (chunk_ == nullptr) return count;
      chunk_->failure = std::make_exception_ptr(FileError{in_.indexName, failure.code, {}});
      chunk_->failedAt = count;
    }
    if (chunk_ != nullptr && (chunk_->entries > 0 || chunk_->size > 0 || chunk_->failure)) {
      sink.hand(*chunk_);
    }
    return count;
  }

 private:
  // The record read and merged into the chunk; false on a failure, kept in
  // the chunk.
  bool mergeRecord(int number) {
    Chunk& chunk = *chunk_;
    try {
      onFile(in_.dataName, [&] {
        if (dataFailure_ != 0) throw Failure{dataFailure_, kLocRunReadRecord};
        readSharedRecord(in_.data.handle, number, record_.bytes.data(), kLocRunReadRecord);
        return 0;
      });
      ++chunk.read;
      if (in_.selection.selectionActive && !recordMatches(in_.selection, record_, in_.catalog))
        return true;
      mergeByPlan(in_.merge.plan, record_, merged_);
      if (options_.utf8) {
        utf8_.clear();
        appendMerged(merged_, true, utf8_);
        std::memcpy(room(utf8_.size()), utf8_.data(), utf8_.size());
        chunk.size += utf8_.size();
      } else {
        chunk.size += merged_.size;
      }
    } catch (...) {
      // A read failed, or memory was not to be had: the run ends here.
      chunk.failure = std::current_exception();
      chunk.failedAt = chunk.lastEntry;
      return false;
    }
    ++chunk.printed;
    return true;
  }

  // Room for n bytes after the chunk's bytes so far.
  char* room(size_t n) {
    Chunk& c = *chunk_;
    if (c.capacity - c.size < n) allocate(c, std::max(2 * c.capacity, c.size + n));
    return c.bytes.get() + c.size;
  }

  const PrintOptions& options_;
  const ParallelInput& in_;
  int dataFailure_ = 0;
  DataRecord record_;
  MergedRecord merged_;
  std::string utf8_;
  Chunk* chunk_ = nullptr;
};

// The merging thread and the ring of chunks it fills, chunk c in slot
// c % kSlots, taken again once the chunk before it in that slot is written.
// The calling thread writes the chunks in order and alone takes signals.
class ChunkRing {
 public:
  ChunkRing(ChunkMerger& merger, size_t chunkBytes) : merger_(merger) {
    // Touched first by the thread that merges into it.
    for (Chunk& slot : slots_)
      allocate(slot, chunkBytes);
    try {
      thread_ = threadWithoutSignals([this] { work(); });
    } catch (const std::system_error&) {
      // No thread to be had (a process limit): the calling thread merges.
    }
  }
  ~ChunkRing() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    freed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  ChunkRing(const ChunkRing&) = delete;
  ChunkRing& operator=(const ChunkRing&) = delete;

  bool threaded() const { return thread_.joinable(); }

  // Chunk c once merged, to be written; nullptr when the walk ended before
  // it. It stays until `written`.
  Chunk* wait(size_t c) {
    auto ready = [&] { return c < handed_.load() || ended_.load(); };
    if (!lookFor(ready)) {
      std::unique_lock<std::mutex> lock(mutex_);
      ++sleepers_;
      merged_.wait(lock, ready);
      --sleepers_;
    }
    return c < handed_.load() ? &slots_[c % kSlots] : nullptr;
  }
  void written(size_t c) {
    written_.store(c + 1);
    if (wakeAt_.load() != 0 && c + 1 >= wakeAt_.load()) {
      { std::lock_guard<std::mutex> lock(mutex_); }
      freed_.notify_one();
    }
  }

  // Once wait gave nullptr: what the walk returned, and a failure of the
  // thread's own.
  long long entries() const { return entries_; }
  std::exception_ptr failure() const { return failure_; }

  // The walk's side, on the thread. The atomics are sequentially
  // consistent: each side writes its count and then reads whether the
  // other sleeps.
  Chunk* take() {
    auto free = [&] { return quit_.load() || taken_ < written_.load() + kSlots; };
    if (!lookFor(free)) {
      // The ring is full: this thread sleeps until half of it is free, so
      // that it is woken once for every few chunks, not for each.
      std::unique_lock<std::mutex> lock(mutex_);
      wakeAt_.store(taken_ - kSlots / 2);
      freed_.wait(lock, [&] { return quit_.load() || written_.load() >= wakeAt_.load(); });
      wakeAt_.store(0);
    }
    return quit_.load() ? nullptr : &slots_[taken_++ % kSlots];
  }
  void hand(Chunk&) {
    handed_.store(handed_.load() + 1);
    if (sleepers_.load() > 0) {
      { std::lock_guard<std::mutex> lock(mutex_); }
      merged_.notify_one();
    }
  }

 private:
  void work() {
    long long entries = 0;
    std::exception_ptr failure;
    try {
      entries = merger_.walk(*this);
    } catch (...) {
      failure = std::current_exception();
    }
    entries_ = entries;
    failure_ = failure;
    ended_.store(true);
    { std::lock_guard<std::mutex> lock(mutex_); }
    merged_.notify_one();
  }

  ChunkMerger& merger_;
  Chunk slots_[kSlots];
  std::mutex mutex_;
  std::condition_variable freed_;   // a slot written, or the end
  std::condition_variable merged_;  // a chunk handed over, or the walk's end
  std::atomic<size_t> handed_{0};   // the chunks merged
  std::atomic<size_t> written_{0};  // the chunks written
  std::atomic<size_t> wakeAt_{0};   // the thread sleeps until written_ is this
  std::atomic<int> sleepers_{0};    // the writing thread sleeps
  std::atomic<bool> ended_{false};
  std::atomic<bool> quit_{false};
  size_t taken_ = 0;  // the slots taken by the walk
  long long entries_ = 0;
  std::exception_ptr failure_;
  std::thread thread_;
};

// Without a thread: each chunk written as soon as it is merged.
template <class Write>
struct DirectSink {
  Chunk chunk;
  Write& write;
  bool stopped = false;
  Chunk* take() { return stopped ? nullptr : &chunk; }
  void hand(Chunk& c) { stopped = !write(c); }
};

// The most bytes the form gives a record.
size_t recordRoom(const PrintOptions& options, const ParallelInput& in) {
  const MergePlan& plan = in.merge.plan;
  size_t perRecord = plan.text.size() + plan.valueRoom + 64;
  for (int f : plan.slotFields)
    perRecord += static_cast<size_t>(std::max(in.record.length[f], 0LL));
  if (options.utf8) perRecord *= 3;  // a code page 437 byte is up to 3 in UTF-8
  return perRecord;
}

}  // namespace

bool runsInChunks(const PrintOptions& options, const Output& out) {
  if (!out.writesFile() || options.printer || options.limit >= 0 || faultsPending()) return false;
  if (!options.split.empty() || !options.each.empty() || options.dryRun) return false;
  return processorsAvailable() > 1;
}

long long runInChunks(const PrintOptions& options, const ParallelInput& in, Output& out,
                      RunCounts& counts) {
  // Both files are mapped (or read whole) for the merging thread.
  try {
    prepareSharedReads(in.index.handle, kLocRunFirstEntry);
    in.index.sharedReads = true;
  } catch (const Failure& failure) {
    throw FileError{in.indexName, failure.code, {}};
  }
  ChunkMerger merger(options, in);
  try {
    prepareSharedReads(in.data.handle, kLocRunReadRecord);
  } catch (const Failure& failure) {
    // The first record's failure; a run with no record reads nothing.
    merger.dataFailsWith(failure.code);
  }
  out.takeBlocksAsWritten();
  // A chunk written, its counts the run's; false when the run is stopped
  // before it.
  auto write = [&](const Chunk& chunk) {
    if (chunk.entries > 0) {
      // A stop here goes on from the first record not written whole.
      if (!chunk.continues) counts.entry = chunk.firstEntry;
      if (stopSignal != 0) {
        stopSignal = 0;
        counts.stopped = true;
        return false;
      }
    }
    if (!chunk.failure) out.writeNow(std::string_view(chunk.bytes.get(), chunk.size));
    counts.read += chunk.read;
    counts.printed += chunk.printed;
    if (chunk.failure) {
      counts.entry = chunk.failedAt;
      std::rethrow_exception(chunk.failure);
    }
    if (chunk.entries > 0) counts.entry = chunk.lastEntry;
    return true;
  };
  // Room for a chunk and the record that goes past its end.
  const size_t room = kChunkBytes + recordRoom(options, in);
  ChunkRing ring(merger, room);
  if (!ring.threaded()) {
    DirectSink<decltype(write)> sink{{}, write};
    allocate(sink.chunk, room);
    return merger.walk(sink);
  }
  for (size_t c = 0;; ++c) {
    Chunk* chunk = ring.wait(c);
    if (chunk == nullptr) break;
    if (!write(*chunk)) return 0;
    ring.written(c);
  }
  if (ring.failure()) std::rethrow_exception(ring.failure());
  return ring.entries();
}

}  // namespace tabulon::print
