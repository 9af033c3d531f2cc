#include "tools/print/print_run.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "common/failure.h"
#include "common/locations.h"
#include "datafiles/data_files.h"
#include "output/merge_plan.h"
#include "output/output_pipeline.h"
#include "platform/code_page.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/write_all.h"
#include "tools/print/chunk_run.h"
#include "tools/print/job_errors.h"
#include "tools/print/print_sinks.h"
#include "tools/print/stop_signal.h"

namespace tabulon::print {

namespace {

// The set's data and index files, open for the run.
struct RunFiles {
  std::string dataName;
  std::string indexName;
  DataFile data;
  IndexFile index;
  DataRecord record;  // laid out for the data file
};

void openRunFiles(const PrintOptions& options, const JobFiles& job, DirectoryLock& setLock,
                  RunFiles& files) {
  files.dataName = dataFileName(options.dataSet);
  files.indexName = indexFileName(options.dataSet);
  onFile(files.dataName, [&] {
    files.data.open(files.dataName, job.catalog, files.record, kLocRunOpenData, kLocRunDataLayout);
    return 0;
  });
  onFile(files.indexName, [&] {
    files.index.open(files.indexName, job.catalog.fieldCount, kLocRunOpenIndex);
    return 0;
  });
  setLock.release();  // the set's files are open: a re-import no longer matters
}

// The run record by record: the counts, --limit and the stop signal, then
// each merged record to the sinks the job asks for.
struct PrintSink {
  PrintSink(const PrintOptions& jobOptions, const JobFiles& job, Output& out, RunCounts& runCounts,
            RecordSpool* records, const DataRecord& merged, RecordMail* recordMail)
      : options(jobOptions),
        counts(runCounts),
        record(merged),
        split(jobOptions, job, records),
        mail(jobOptions, job, split.pattern, recordMail),
        later(jobOptions, job, split.pattern, records, recordMail),
        each{jobOptions, job, split.pattern} {
    const bool combined = options.target != Target::None && !options.dryRun;
    if (combined && options.printer) {
      printer.emplace(PrinterStreamSink{out, options.emphasized, options.formFeed, 0, {}, 0});
    } else if (combined) {
      blocks.emplace(BlockSink{out, options.utf8, 0});
    }
    perRecord = !options.split.empty() || !options.each.empty() || mail.wanted() || options.dryRun;
    document.printer = options.printer;
    document.utf8 = options.utf8;
    document.emphasized = options.emphasized;
    document.formFeed = options.formFeed;
  }

  bool goOn(long long n) {
    entries = n;
    if ((group != nullptr ? counts.groups : counts.printed) == options.limit) return false;
    // A run in groups goes on from the first record of the group in hand.
    counts.entry = group != nullptr && group->size() > 0 ? group->firstEntry() : n;
    if (stopSignal == 0) return true;
    stopSignal = 0;
    counts.stopped = true;
    return false;
  }
  void read(long long) { ++counts.read; }
  bool selected(bool) { return true; }
  bool take(const MergedRecord& merged, long long n) {
    if (printer) printer->take(merged);
    if (blocks) blocks->take(merged);
    if (perRecord) {
      document.make(merged);
      if (later.wanted()) {
        // Its PDF is drawn after the run, and what it is for done then.
        std::string file;
        if (!options.split.empty())
          file = split.take(document.bytes, record, n, counts.place(), counts);
        later.take(document.bytes, record, n, counts.place(), file, counts);
        ++counts.printed;
        return true;
      }
      if (mail.wanted() &&
          mail.make(document.bytes, record, n, counts, message) != MailSink::Made) {
        ++counts.printed;
        return true;
      }
      // With --mail the split files are the messages, for review.
      const std::string& bytes = mail.wanted() ? message : document.bytes;
      std::string file;
      if (!options.split.empty()) file = split.take(bytes, record, n, counts.place(), counts);
      if (options.dryRun && counts.printed == 0) counts.firstOutput = bytes;
      if (mail.wanted() && options.split.empty() && !options.dryRun &&
          mail.send(message, record, n, counts) == MailSink::Stopped)
        return false;
      // The command's TABULON_FILE is in place before it runs.
      if (!options.each.empty() && !options.dryRun && !file.empty()) split.commit();
      if (!options.each.empty() && !options.dryRun &&
          !each.take(document.bytes, record, n, file, counts))
        return false;
    }
    ++counts.printed;
    return true;
  }
  bool takeGroup(const GroupRun& run) {
    const GroupDocument& doc = run.document();
    // Where the group's document begins in the combined output, for a PDF
    // whose pages are numbered by document.
    if (options.pagesByDocument && (printer || blocks))
      counts.documentStarts.push_back(printer ? printer->written : blocks->written);
    if (printer) printer->take(doc);
    if (blocks) blocks->take(doc);
    if (perRecord) {
      document.make(doc);
      const DataRecord& first = run.firstRecord();
      const long long entry = run.firstEntry();
      std::string file;
      if (!options.split.empty())
        file = split.take(document.bytes, first, entry, counts.groupPlace(), counts);
      if (later.wanted()) {
        later.take(document.bytes, first, entry, counts.groupPlace(), file, counts);
        ++counts.groups;
        counts.printed += run.size();
        return true;
      }
      if (options.dryRun && counts.groups == 0) counts.firstOutput = document.bytes;
      if (!options.each.empty() && !options.dryRun && !file.empty()) split.commit();
      if (!options.each.empty() && !options.dryRun &&
          !each.take(document.bytes, first, entry, file, counts, run.size()))
        return false;
    }
    ++counts.groups;
    counts.printed += run.size();
    return true;
  }

  const PrintOptions& options;
  RunCounts& counts;
  const DataRecord& record;  // the record merged
  std::optional<PrinterStreamSink> printer;
  std::optional<BlockSink> blocks;
  bool perRecord = false;
  RecordDocument document;
  SplitSink split;
  MailSink mail;
  LaterSink later;
  EachSink each;
  std::string message;
  long long entries = 0;            // the entries read from the index
  const GroupRun* group = nullptr;  // a run in groups: the group in hand
};

// The records before --from-record as a whole run takes them: how many it
// selects, and the split names they get, so that a resumed run gives every
// record the name and the place a whole run gives it and takes no name of
// a file the run before it wrote.
struct ReplaySink {
  long long firstEntry;
  const SplitPattern* pattern;  // null: no names to take
  SplitNames& names;
  const DataRecord& record;
  long long places = 0;

  bool goOn(long long n) const { return n < firstEntry; }
  void read(long long) {}
  bool selected(bool) { return true; }
  bool take(const MergedRecord&, long long) {
    ++places;
    if (pattern != nullptr) names.take(splitName(*pattern, record, places));
    return true;
  }
};

// The same for a run in groups: the groups that begin before
// --from-record, each named by its first record as the run in groups names
// them. A group is known whole only when a record of the next one is read,
// so the walk goes on until a group that begins at --from-record or later.
struct ReplayGroupSink {
  long long firstEntry;
  const SplitPattern* pattern;  // null: no names to take
  SplitNames& names;
  long long places = 0;

  bool goOn(long long) const { return true; }
  void read(long long) {}
  bool selected(bool) { return true; }
  bool takeGroup(const GroupRun& run) {
    if (run.firstEntry() >= firstEntry) return false;
    ++places;
    if (pattern != nullptr) names.take(splitName(*pattern, run.firstRecord(), places));
    return true;
  }
};

// The pipeline record by record (`run`); the entries read from the index.
// A failure to read is the file's; the split files written whole take their
// names however the run ends.
template <class Run>
long long runRecordByRecord(const RunFiles& files, PrintSink& sink, Run&& run) {
  try {
    run();
  } catch (const Failure& failure) {
    sink.split.commit();
    if (failure.location == kLocRunReadRecord) throw FileError{files.dataName, failure.code, {}};
    if (failure.location != kLocRunFirstEntry && failure.location != kLocRunNextEntry) throw;
    throw FileError{files.indexName, failure.code, {}};
  } catch (...) {
    sink.split.commit();
    throw;
  }
  sink.split.commit();
  return sink.entries;
}

// The set's files read from their mappings, as the run in chunks reads
// them, where no injected fault is to be met there: a data file read whole
// into fresh memory cost about a millisecond a megabyte. A file that cannot
// be mapped is read as before.
void shareReads(RunFiles& files) {
  if (faultsPending()) return;
  try {
    prepareSharedReads(files.index.handle, kLocRunFirstEntry);
    files.index.sharedReads = true;
    prepareSharedReads(files.data.handle, kLocRunReadRecord);
    files.data.sharedReads = true;
  } catch (const Failure&) {
  }
}

// The message of a group whose records are not together.
std::runtime_error groupsApart(const PrintOptions& options, const JobFiles& job, int field,
                               const GroupKeyRecurs& e) {
  const std::string name = activeCodePage().toUtf8(job.catalog.fieldName[field]);
  return std::runtime_error(
      "--group-by " + options.groupBy + ": the records with " + name + " " +
      activeCodePage().toUtf8(e.key) + " are not together (records " + std::to_string(e.first) +
      " to " + std::to_string(e.last) + ", then record " + std::to_string(e.again) +
      " after others); sort the data set by " + name + " (tabulon-import --sort " + name +
      ") so that each group's records follow each other");
}

}  // namespace

void RecordSpool::add(const std::string& name, std::string_view document, long long position,
                      long long entry) {
  // A write a record cost as much as a third of its PDF.
  block.append(document);
  if (block.size() >= 64 * 1024) flush();
  ends.push_back((ends.empty() ? 0 : ends.back()) + static_cast<long long>(document.size()));
  names.push_back(name);
  positions.push_back(position);
  entries.push_back(entry);
}

void RecordSpool::flush() {
  if (!writeAll(fd, block.data(), block.size())) {
    throw FileError{"a temporary file", failureCodeForErrno(errno, FileUse::Write),
                    std::strerror(errno)};
  }
  block.clear();
}

void runJob(const PrintOptions& options, JobFiles& job, const RunPlan& plan, DirectoryLock& setLock,
            Output& out, RunCounts& counts, RecordSpool* records, RecordMail* mail) {
  RunFiles files;
  openRunFiles(options, job, setLock, files);
  PrintSink sink(options, job, out, counts, records, files.record, mail);
  if ((!options.each.empty() || mail != nullptr) && !options.dryRun) ::signal(SIGPIPE, SIG_IGN);
  const MergePlan merge = compileMergePlan(job.form, plan.references, job.catalog);
  RunInput in{files.index, files.data, files.record, job.catalog, plan.selection, merge};
  in.firstEntry = options.fromRecord;

  if (options.fromRecord > 1 && sink.perRecord && options.groupBy.empty()) {
    ReplaySink replay{options.fromRecord, options.split.empty() ? nullptr : &sink.split.pattern,
                      sink.split.names, files.record};
    RunInput before = in;
    before.firstEntry = 1;
    MergedRecord merged;
    merged.textOnly = true;
    try {
      runOutputPipeline(before, merged, replay);
    } catch (const Failure& failure) {
      if (failure.location == kLocRunReadRecord) throw FileError{files.dataName, failure.code, {}};
      throw FileError{files.indexName, failure.code, {}};
    }
    counts.placesBefore = replay.places;
    // Names taken before are no names of this run.
    sink.split.names.renamed = 0;
  }
  if (sink.printer) sink.printer->begin();
  long long entries = 0;
  if (!options.groupBy.empty()) {
    counts.grouped = true;
    const GroupLayout layout = groupLayoutOf(options, job);
    const GroupPlan groups = compileGroupPlan(job.form, job.catalog, layout);
    GroupRun group(groups, files.record);
    if (options.fromRecord > 1 && sink.perRecord) {
      ReplayGroupSink replay{options.fromRecord,
                             options.split.empty() ? nullptr : &sink.split.pattern,
                             sink.split.names};
      RunInput before = in;
      before.firstEntry = 1;
      GroupRun replayed(groups, files.record);
      try {
        runGroupedPipeline(before, replayed, replay);
      } catch (const Failure& failure) {
        if (failure.location == kLocRunReadRecord)
          throw FileError{files.dataName, failure.code, {}};
        throw FileError{files.indexName, failure.code, {}};
      } catch (const GroupKeyRecurs& e) {
        throw groupsApart(options, job, layout.field, e);
      }
      counts.groupsBefore = replay.places;
      sink.split.names.renamed = 0;
    }
    sink.group = &group;
    shareReads(files);
    // A print file on disk takes each group merged straight into a chunk.
    const bool inChunks = sink.blocks && !options.utf8 && runsInChunks(options, out);
    if (!inChunks && sink.blocks && out.writesFile()) {
      // A file on disk is written on this thread, its blocks taken before
      // each write, as the run in chunks writes it: the block writer's
      // thread cost more than it saved on 1,000 invoices (3.2 against
      // 2.7 ms, best of 80).
      out.writeNow({});
      out.takeBlocksAsWritten();
      // Written every 256 KiB: a buffer of 512 KiB filled once cost its
      // fresh pages' faults, more than the extra writes.
      out.flushEvery(256 * 1024);
    }
    try {
      entries = runRecordByRecord(files, sink, [&] {
        if (inChunks) {
          sink.entries = runGroupsInChunks(options, in, groups, out, counts);
        } else {
          runGroupedPipeline(in, group, sink);
        }
      });
    } catch (const GroupKeyRecurs& e) {
      throw groupsApart(options, job, layout.field, e);
    }
  } else if (sink.blocks && runsInChunks(options, out)) {
    entries = runInChunks(options, in, files.dataName, files.indexName, out, counts);
  } else {
    MergedRecord merged;
    // The print file takes a record's bytes whole; the printer and UTF-8
    // its lines.
    merged.textOnly = !options.printer && !options.utf8;
    entries = runRecordByRecord(files, sink, [&] { runOutputPipeline(in, merged, sink); });
  }
  if (options.fromRecord > 1 && entries < options.fromRecord && !counts.stopped) {
    throw UsageError("--from-record " + std::to_string(options.fromRecord) + ": the index of " +
                     options.dataSet + " has " + std::to_string(entries) + " entries");
  }
  counts.renamed = sink.split.names.renamed;
  counts.replaced = sink.split.replaced();
  if (!counts.stopped) counts.entry = 0;
  if (sink.printer) sink.printer->end();
  if (sink.blocks) sink.blocks->end();
  // A printer command is waited for before the files close, which would
  // close the printer without a wait.
  if (sink.printer && options.target == Target::Printer) out.finish();
  closeAllFiles(kLocRunClose);
}

}  // namespace tabulon::print
