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
#include "tools/print/print_sinks.h"
#include "tools/print/stop_signal.h"

namespace tabulon::print {

namespace {

// A chunk's output ends where the file's bytes reach a multiple of this, the
// record there going on in the next chunk: the system takes a write of
// whole aligned blocks this large into large pages, faster than writes
// that end anywhere. Small enough to stay in the processor's cache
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

// The print file's sink of the pipeline from --from-record on: each
// selected record merged into the chunk, the chunk written whenever it ends.
class ChunkSink {
 public:
  ChunkSink(const PrintOptions& options, RunInput& in, Output& out, RunCounts& counts)
      : options_(options), in_(in), out_(out), counts_(counts) {
    if (!options.utf8) {
      merged_.callerRoom = [this](size_t n) { return room(n); };
      merged_.textOnly = true;
    }
  }

  // The run. The output begins at the file's start, as a new print file
  // does (elsewhere its writes are only not aligned). The entries read from
  // the index before its end.
  long long run(const std::string& dataName, const std::string& indexName) {
    // Room for a chunk and the record that goes past its end; a code page
    // byte is up to 3 in UTF-8.
    const size_t record = mergeRoom(in_.plan, in_.record);
    grow(kChunkBytes + (options_.utf8 ? 3 * record : record));
    inFile_ = recordCount(in_.index.handle);
    try {
      runOutputPipeline(in_, merged_, *this);
    } catch (const Failure& failure) {
      if (writing_) throw;
      // The failure ends the chunk: after the chunk's entries, at the last
      // entry read, as the run record by record has it.
      const bool ofData = failure.location == kLocRunReadRecord;
      if (ofData) note(last_);
      chunk_.failure =
          std::make_exception_ptr(FileError{ofData ? dataName : indexName, failure.code, {}});
      chunk_.failedAt = last_;
    } catch (...) {
      if (writing_) throw;
      // Memory was not to be had: the run ends here.
      chunk_.failure = std::current_exception();
      chunk_.failedAt = last_;
    }
    if (!stopped_ && (chunk_.entries > 0 || chunk_.size > 0 || chunk_.failure)) write();
    return last_;
  }

  // The pipeline's steps.
  bool goOn(long long n) {
    last_ = n;
    return true;
  }
  void read(long long n) {
    note(n);
    ++chunk_.read;
  }
  bool selected(bool passes) { return passes || endChunkIfFull(); }
  bool take(const MergedRecord& merged, long long) {
    if (options_.utf8) {
      utf8_.clear();
      appendMerged(merged, true, utf8_);
      std::memcpy(room(utf8_.size()), utf8_.data(), utf8_.size());
      chunk_.size += utf8_.size();
    } else {
      chunk_.size += merged.size;
    }
    ++chunk_.printed;
    return endChunkIfFull();
  }

 private:
  // Entry n is the chunk's.
  void note(long long n) {
    if (chunk_.entries == 0) chunk_.firstEntry = n;
    ++chunk_.entries;
    chunk_.lastEntry = n;
  }

  // A full chunk written, the bytes past its end beginning the next; false
  // when the run is stopped before it.
  bool endChunkIfFull() {
    if (at_ + chunk_.size < end_ && chunk_.entries != kMostEntries) return true;
    const size_t over = at_ + chunk_.size > end_ ? at_ + chunk_.size - end_ : 0;
    chunk_.size -= over;
    at_ += chunk_.size;
    end_ = (at_ / kChunkBytes + 1) * kChunkBytes;
    if (!write()) {
      stopped_ = true;
      return false;
    }
    // The file's blocks may be taken ahead as far as nine tenths of what
    // the entries left in the index would give at the rate so far.
    done_ += chunk_.entries;
    if (const long long left = inFile_ - last_; left > 0) {
      const double ahead =
          static_cast<double>(at_) / static_cast<double>(done_) * static_cast<double>(left) * 0.9;
      writing_ = true;
      out_.mayTakeBlocksTo(static_cast<off_t>(at_) + static_cast<off_t>(ahead));
      writing_ = false;
    }
    std::memmove(chunk_.bytes.get(), chunk_.bytes.get() + chunk_.size, over);
    begin(over);
    return true;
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
    if (!chunk.failure) {
      writing_ = true;
      out_.writeNow(std::string_view(chunk.bytes.get(), chunk.size));
      writing_ = false;
    }
    counts_.read += chunk.read;
    counts_.printed += chunk.printed;
    if (chunk.failure) {
      counts_.entry = chunk.failedAt;
      std::rethrow_exception(chunk.failure);
    }
    if (chunk.entries > 0) counts_.entry = chunk.lastEntry;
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
  RunInput& in_;
  Output& out_;
  RunCounts& counts_;
  MergedRecord merged_;
  std::string utf8_;
  Chunk chunk_;
  long long inFile_ = 0;  // the entries the index file holds
  long long last_ = 0;    // the last entry read from the index
  long long done_ = 0;    // the live entries in the chunks written
  size_t at_ = 0;         // where the chunk's bytes go in the output
  size_t end_ = kChunkBytes;
  bool stopped_ = false;
  bool writing_ = false;  // a failure now is the output's, thrown as it is
};

}  // namespace

bool runsInChunks(const PrintOptions& options, const Output& out) {
  if (!out.writesFile() || options.printer || options.limit >= 0 || faultsPending()) return false;
  return options.split.empty() && options.each.empty() && options.mail.empty() && !options.dryRun;
}

long long runInChunks(const PrintOptions& options, RunInput& in, const std::string& dataName,
                      const std::string& indexName, Output& out, RunCounts& counts) {
  // Both files are mapped (or read whole).
  try {
    prepareSharedReads(in.index.handle, kLocRunFirstEntry);
    in.index.sharedReads = true;
  } catch (const Failure& failure) {
    throw FileError{indexName, failure.code, {}};
  }
  // A data file that cannot be prepared is read as the run record by record
  // reads it, which meets any failure of its own.
  try {
    prepareSharedReads(in.data.handle, kLocRunReadRecord);
    in.data.sharedReads = true;
  } catch (const Failure&) {
  }
  ChunkSink sink(options, in, out, counts);
  out.takeBlocksAsWritten();
  return sink.run(dataName, indexName);
}

}  // namespace tabulon::print
