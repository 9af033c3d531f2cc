#include "tools/print/chunk_run.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include "common/failure.h"
#include "common/locations.h"
#include "common/text.h"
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

// The print file's sink of a run in groups, and its groups: each group's
// parts merged straight into the chunk (no document of its own, no line
// views), the chunk written whenever the file reaches the next multiple of
// kChunkBytes. The counts, the stop and the failures are those of the run
// in groups record by record, entry by entry: a run that does not end well
// leaves no file, so what was written before does not matter.
class GroupChunkSink {
 public:
  GroupChunkSink(const PrintOptions& options, const GroupPlan& plan, const DataRecord& layout,
                 Output& out, RunCounts& counts)
      : plan_(plan),
        out_(out),
        counts_(counts),
        last_(layout),
        pagesByDocument_(options.pagesByDocument),
        keepLast_(!plan.foot.slotFields.empty()),
        headRoom_(mergeRoom(plan.head, layout)),
        detailRoom_(mergeRoom(plan.detail, layout)),
        footRoom_(mergeRoom(plan.foot, layout)) {}

  // The run; the entries read from the index.
  long long run(RunInput& in, long long entriesInFile) {
    inFile_ = entriesInFile;
    const size_t page = headRoom_ + plan_.layout.continued.size() + 3;
    grow(kChunkBytes + std::max({page, detailRoom_ + page, footRoom_ + 1}));
    runGroupedPipeline(in, *this, *this);
    if (!counts_.stopped && size_ > 0) write(size_);
    return entries_;
  }

  // The pipeline's steps, as the run record by record takes them.
  bool goOn(long long n) {
    entries_ = n;
    // A run in groups goes on from the first record of the group in hand.
    counts_.entry = inHand_ > 0 ? firstEntry_ : n;
    if (stopSignal == 0) return true;
    stopSignal = 0;
    counts_.stopped = true;
    return false;
  }
  void read(long long) { ++counts_.read; }
  bool selected(bool) { return true; }
  bool takeGroup(const GroupChunkSink&) {
    ++counts_.groups;
    counts_.printed += inHand_;
    return true;
  }

  // The group's steps (GroupRun's).
  long long size() const { return inHand_; }
  bool sameGroup(const DataRecord& record) const {
    if (inHand_ == 0) return false;
    // The field's bytes as in the group's first record are its key (most
    // records of a group): no trim.
    const std::string_view raw = record.value(plan_.layout.field);
    if (raw.size() == rawKey_.size() && std::equal(raw.begin(), raw.end(), rawKey_.begin()))
      return true;
    return trimmedView(raw) == key_;
  }
  void check(const DataRecord& record, long long n) const {
    const std::string_view key = trimmedView(record.value(plan_.layout.field));
    if (key == key_) return;  // the group in hand, not finished yet
    if (const GroupKeys::Span* before = seen_.find(key))
      throw GroupKeyRecurs{std::string(key), before->first, before->last, n};
  }
  void begin(const DataRecord& record, long long n) {
    check(record, n);
    rawKey_.assign(record.value(plan_.layout.field));
    key_.assign(trimmedView(rawKey_));
    inHand_ = 0;
    firstEntry_ = lastEntry_ = n;
    onPage_ = 0;
    if (pagesByDocument_) counts_.documentStarts.push_back(static_cast<long long>(at_ + size_));
    const size_t at = size_;
    size_ += mergeText(plan_.head, record, room(headRoom_));
    // The head again on each page after the first.
    if (plan_.layout.detailRoom > 0) head_.assign(bytes_.get() + at, size_ - at);
    endChunkIfFull();
  }
  void add(const DataRecord& record, long long n) {
    const GroupLayout& layout = plan_.layout;
    if (layout.detailRoom > 0 && onPage_ == layout.detailRoom) {
      // The page is full and the group goes on: the next repeats the head.
      char* d = room(layout.continued.size() + 3 + head_.size());
      if (!layout.continued.empty()) {
        std::memcpy(d, layout.continued.data(), layout.continued.size());
        d += layout.continued.size();
        *d++ = '\r';
        *d++ = '\n';
      }
      *d++ = '\f';
      std::memcpy(d, head_.data(), head_.size());
      size_ = static_cast<size_t>(d + head_.size() - bytes_.get());
      onPage_ = 0;
    }
    size_ += mergeText(plan_.detail, record, room(detailRoom_));
    ++onPage_;
    ++inHand_;
    lastEntry_ = n;
    if (keepLast_) std::memcpy(last_.bytes.data(), record.bytes.data(), last_.bytes.size());
    endChunkIfFull();
  }
  void finish() {
    // The lines after the block with the group's last record (a foot with
    // no values reads none).
    char* const d = room(footRoom_ + 1);
    const size_t n = mergeText(plan_.foot, last_, d);
    d[n] = '\f';
    size_ += n + 1;
    seen_.add(key_, {firstEntry_, lastEntry_});
    endChunkIfFull();
  }

 private:
  // Room for n bytes after the chunk's.
  char* room(size_t n) {
    if (capacity_ - size_ < n) grow(std::max(2 * capacity_, size_ + n));
    return bytes_.get() + size_;
  }
  void grow(size_t n) {
    std::unique_ptr<char[]> more(new char[n]);
    if (size_ > 0) std::memcpy(more.get(), bytes_.get(), size_);
    bytes_ = std::move(more);
    capacity_ = n;
  }

  // The chunk's bytes up to the next multiple of kChunkBytes written once
  // it reaches it, those past it beginning the next.
  void endChunkIfFull() {
    if (at_ + size_ < end_) return;
    const size_t whole = end_ - at_;
    write(whole);
    std::memmove(bytes_.get(), bytes_.get() + whole, size_ - whole);
    size_ -= whole;
    at_ = end_;
    end_ += kChunkBytes;
    // The file's blocks may be taken ahead as far as nine tenths of what
    // the entries left in the index would give at the rate so far.
    if (const long long left = inFile_ - entries_; left > 0 && entries_ > 0) {
      const double ahead = static_cast<double>(at_) / static_cast<double>(entries_) *
                           static_cast<double>(left) * 0.9;
      out_.mayTakeBlocksTo(static_cast<off_t>(at_) + static_cast<off_t>(ahead));
    }
  }
  void write(size_t n) { out_.writeNow(std::string_view(bytes_.get(), n)); }

  const GroupPlan& plan_;
  Output& out_;
  RunCounts& counts_;
  DataRecord last_;  // the group's last record, where the foot has values
  const bool pagesByDocument_;
  const bool keepLast_;
  const size_t headRoom_, detailRoom_, footRoom_;  // mergeRoom of each part
  std::unique_ptr<char[]> bytes_;                  // the chunk
  size_t capacity_ = 0;
  size_t size_ = 0;
  size_t at_ = 0;  // where the chunk's bytes go in the output
  size_t end_ = kChunkBytes;
  long long inFile_ = 0;   // the entries the index file holds
  long long entries_ = 0;  // the last entry read from the index
  // The group in hand.
  std::string key_;
  std::string rawKey_;  // the key field's bytes in the group's first record
  std::string head_;    // its head's bytes, where pages repeat it
  long long inHand_ = 0;
  long long firstEntry_ = 0;
  long long lastEntry_ = 0;
  long long onPage_ = 0;
  GroupKeys seen_;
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

long long runGroupsInChunks(const PrintOptions& options, RunInput& in, const GroupPlan& plan,
                            Output& out, RunCounts& counts) {
  GroupChunkSink sink(options, plan, in.record, out, counts);
  out.takeBlocksAsWritten();
  return sink.run(in, recordCount(in.index.handle));
}

}  // namespace tabulon::print
