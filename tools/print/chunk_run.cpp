#include "tools/print/chunk_run.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include "common/failure.h"
#include "common/locations.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "tools/print/job_errors.h"
#include "tools/print/stop_signal.h"

namespace tabulon::print {

namespace {

// A chunk's output ends where the file's bytes reach a multiple of this, the
// record there going on in the next chunk: the system takes a write of
// whole aligned blocks this large into large pages, 35-40% faster than
// writes that end anywhere. Small enough to stay in the processor's cache
// from its merge to its write.
constexpr size_t kChunkBytes = 256 * 1024;
// A chunk also ends after this many entries, so that a run whose records
// are mostly not selected still looks for a stop now and then.
constexpr long long kMostEntries = 4096;

// A chunk of index entries merged: its bytes and what the run counts of it.
struct Chunk {
  std::unique_ptr<char[]> bytes;  // its bytes not set before the merge puts them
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
};

// The run from --from-record on: each live entry's record read and merged
// into the chunk as the run record by record merges it, the chunk written
// whenever it ends.
class ChunkRun {
 public:
  ChunkRun(const PrintOptions& options, const ChunkInput& in, Output& out, RunCounts& counts)
      : options_(options), in_(in), out_(out), counts_(counts), record_(in.record) {
    if (!options.utf8) {
      merged_.callerRoom = [this](size_t n) { return room(n); };
      merged_.textOnly = true;
    }
  }

  // The data file could not be prepared: its first read fails with `code`.
  void dataFailsWith(int code) { dataFailure_ = code; }

  // The walk. The output begins at the file's start, as a new print file
  // does (elsewhere its writes are only not aligned). The entries read from
  // the index before its end.
  long long walk() {
    // Room for a chunk and the record that goes past its end.
    grow(kChunkBytes + recordRoom());
    const long long inFile = recordCount(in_.index.handle);
    long long count = 0;
    size_t at = 0;  // where the chunk's bytes go in the output
    size_t end = kChunkBytes;
    long long done = 0;  // the live entries in the chunks written
    bool stopped = false;
    auto before = [&](long long n) {
      count = n;
      return true;
    };
    auto visit = [&](const IndexEntry& entry, long long n) {
      if (n < options_.fromRecord) return true;
      if (chunk_.entries == 0) chunk_.firstEntry = n;
      ++chunk_.entries;
      chunk_.lastEntry = n;
      if (!mergeRecord(entry.recordNumber)) return false;
      if (at + chunk_.size >= end || chunk_.entries == kMostEntries) {
        const size_t over = at + chunk_.size > end ? at + chunk_.size - end : 0;
        chunk_.size -= over;
        at += chunk_.size;
        end = (at / kChunkBytes + 1) * kChunkBytes;
        if (!write()) {
          stopped = true;
          return false;
        }
        // The file's blocks may be taken ahead as far as nine tenths of
        // what the entries left in the index would give at the rate so far.
        done += chunk_.entries;
        if (const long long left = inFile - n; left > 0) {
          const double ahead =
              static_cast<double>(at) / static_cast<double>(done) * static_cast<double>(left) * 0.9;
          out_.mayTakeBlocksTo(static_cast<off_t>(at) + static_cast<off_t>(ahead));
        }
        // The bytes past the end begin the next chunk.
        std::memmove(chunk_.bytes.get(), chunk_.bytes.get() + chunk_.size, over);
        begin(over);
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
      chunk_.failure = std::make_exception_ptr(FileError{in_.indexName, failure.code, {}});
      chunk_.failedAt = count;
    }
    if (!stopped && (chunk_.entries > 0 || chunk_.size > 0 || chunk_.failure)) write();
    return count;
  }

 private:
  // The most bytes the form gives a record.
  size_t recordRoom() const {
    const MergePlan& plan = in_.merge.plan;
    size_t n = plan.text.size() + plan.valueRoom + 64;
    for (int f : plan.slotFields)
      n += static_cast<size_t>(std::max(in_.record.length[f], 0LL));
    return options_.utf8 ? 3 * n : n;  // a code page 437 byte is up to 3 in UTF-8
  }

  // A new chunk, its first n bytes those of the record before.
  void begin(size_t n) {
    chunk_.size = n;
    chunk_.continues = n > 0;
    chunk_.entries = chunk_.read = chunk_.printed = 0;
    chunk_.failure = nullptr;
  }

  // The chunk written, its counts the run's; false when the run is stopped
  // before it. Its failure is thrown.
  bool write() {
    const Chunk& chunk = chunk_;
    if (chunk.entries > 0) {
      // A stop here goes on from the first record not written whole.
      if (!chunk.continues) counts_.entry = chunk.firstEntry;
      if (stopSignal != 0) {
        stopSignal = 0;
        counts_.stopped = true;
        return false;
      }
    }
    if (!chunk.failure) out_.writeNow(std::string_view(chunk.bytes.get(), chunk.size));
    counts_.read += chunk.read;
    counts_.printed += chunk.printed;
    if (chunk.failure) {
      counts_.entry = chunk.failedAt;
      std::rethrow_exception(chunk.failure);
    }
    if (chunk.entries > 0) counts_.entry = chunk.lastEntry;
    return true;
  }

  // The record read and merged into the chunk; false on a failure, kept in
  // the chunk.
  bool mergeRecord(int number) {
    Chunk& chunk = chunk_;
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
    if (chunk_.capacity - chunk_.size < n) grow(std::max(2 * chunk_.capacity, chunk_.size + n));
    return chunk_.bytes.get() + chunk_.size;
  }
  void grow(size_t n) {
    std::unique_ptr<char[]> more(new char[n]);
    if (chunk_.size > 0) std::memcpy(more.get(), chunk_.bytes.get(), chunk_.size);
    chunk_.bytes = std::move(more);
    chunk_.capacity = n;
  }

  const PrintOptions& options_;
  const ChunkInput& in_;
  Output& out_;
  RunCounts& counts_;
  int dataFailure_ = 0;
  DataRecord record_;
  MergedRecord merged_;
  std::string utf8_;
  Chunk chunk_;
};

}  // namespace

bool runsInChunks(const PrintOptions& options, const Output& out) {
  if (!out.writesFile() || options.printer || options.limit >= 0 || faultsPending()) return false;
  return options.split.empty() && options.each.empty() && !options.dryRun;
}

long long runInChunks(const PrintOptions& options, const ChunkInput& in, Output& out,
                      RunCounts& counts) {
  // Both files are mapped (or read whole).
  try {
    prepareSharedReads(in.index.handle, kLocRunFirstEntry);
    in.index.sharedReads = true;
  } catch (const Failure& failure) {
    throw FileError{in.indexName, failure.code, {}};
  }
  ChunkRun run(options, in, out, counts);
  try {
    prepareSharedReads(in.data.handle, kLocRunReadRecord);
  } catch (const Failure& failure) {
    // The first record's failure; a run with no record reads nothing.
    run.dataFailsWith(failure.code);
  }
  out.takeBlocksAsWritten();
  return run.walk();
}

}  // namespace tabulon::print
