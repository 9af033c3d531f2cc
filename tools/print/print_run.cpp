#include "tools/print/print_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "common/failure.h"
#include "common/locations.h"
#include "datafiles/data_files.h"
#include "datafiles/index_walk.h"
#include "output/merge_plan.h"
#include "output/record_output.h"
#include "platform/cp437.h"
#include "platform/printer.h"
#include "platform/write_all.h"
#include "tools/print/chunk_run.h"
#include "tools/print/job_errors.h"
#include "tools/print/per_record.h"
#include "tools/print/stop_signal.h"

namespace tabulon::print {

namespace {

// How many split names a dry run shows.
constexpr size_t kDryRunNames = 5;

// A record's key values for a message: the fields of the split pattern, or
// else the first two fields.
std::string keyValues(const FieldCatalog& catalog, const SplitPattern& pattern,
                      const DataRecord& record) {
  std::vector<int> fields = pattern.fields;
  for (int f = 1; pattern.fields.empty() && f <= std::min(2, catalog.fieldCount); ++f)
    fields.push_back(f);
  std::string keys;
  for (int f : fields) {
    if (!keys.empty()) keys += ", ";
    keys += utf8FromCp437(catalog.fieldName[f]) + "=" + fieldText(record, f);
  }
  return keys;
}

}  // namespace

void appendMerged(const MergedRecord& merged, bool utf8, std::string& out) {
  if (!utf8) {
    out.append(merged.text());
    return;
  }
  for (int i = 1; i <= merged.count; ++i) {
    appendUtf8FromCp437(out, merged.line(i));  // as tabulon-export writes values
    out += '\n';
  }
}

void RecordSpool::add(const std::string& name, std::string_view document, long long position) {
  if (!writeAll(fd, document.data(), document.size())) {
    throw FileError{"a temporary file", failureCodeForErrno(errno, FileUse::Write),
                    std::strerror(errno)};
  }
  ends.push_back((ends.empty() ? 0 : ends.back()) + static_cast<long long>(document.size()));
  names.push_back(name);
  positions.push_back(position);
}

void runJob(const PrintOptions& options, JobFiles& job, const ReferenceList& references,
            const SelectionCriteria& selection, DirectoryLock& setLock, Output& out,
            RunCounts& counts, RecordSpool* records) {
  const std::string dataName = dataFileName(options.dataSet);
  const std::string indexName = indexFileName(options.dataSet);
  DataFile data;
  DataRecord record;
  onFile(dataName, [&] {
    data.open(dataName, job.catalog, record, kLocRunOpenData, kLocRunDataLayout);
    return 0;
  });
  IndexFile index;
  onFile(indexName, [&] {
    index.open(indexName, job.catalog.fieldCount, kLocRunOpenIndex);
    return 0;
  });
  setLock.release();  // the set's files are open: a re-import no longer matters
  SplitPattern pattern;
  if (!options.split.empty()) {
    if (const std::string problem = parseSplitPattern(options.split, job.catalog, pattern);
        !problem.empty()) {
      throw UsageError("--split " + options.split + ": " + problem);
    }
  }
  if (!options.each.empty()) {
    if (const std::string clash = variableClash(job.catalog); !clash.empty())
      throw UsageError("--each: " + clash + "; the command would get one of the values only");
  }
  const bool combined = options.target != Target::None && !options.dryRun;
  const bool perRecord = !options.split.empty() || !options.each.empty() || options.dryRun;
  if (!options.each.empty() && !options.dryRun) ::signal(SIGPIPE, SIG_IGN);

  int column = 0;
  std::string step;
  auto sendStep = [&](std::string_view text, bool lineEnd, int location) {
    layPrinterStep(text, lineEnd, column, step);
    out.step(step, location);
  };
  if (combined && options.printer && options.emphasized)
    sendStep(kEmphasizedOn, false, kLocRunEmphasisOn);

  // A record's own document: a whole printer stream or print file.
  std::string document;
  std::string documentStep;
  auto makeDocument = [&](const MergedRecord& merged) {
    document.clear();
    if (!options.printer) {
      appendMerged(merged, options.utf8, document);
      if (!options.utf8) document += '\x1a';
      return;
    }
    int col = 0;
    auto add = [&](std::string_view text, bool lineEnd) {
      layPrinterStep(text, lineEnd, col, documentStep);
      document += documentStep;
    };
    if (options.emphasized) add(kEmphasizedOn, false);
    for (int i = 1; i <= merged.count; ++i)
      add(merged.line(i), true);
    if (options.formFeed) add(kFormFeed, false);
    if (options.emphasized) add(kEmphasizedOff, false);
  };

  if (records != nullptr) records->typedFolders = pattern.typedFolders;
  SplitNames names;
  SplitFiles splitFiles;
  if (options.target == Target::File) splitFiles.protect({options.outputPath});
  JobMerge merge = startJobMerge(job.form, references, job.catalog.fieldCount, selection);
  MergedRecord merged;
  // The print file takes a record's bytes whole; the printer and UTF-8 its lines.
  merged.textOnly = !options.printer && !options.utf8;
  IndexWalk walk;
  walk.firstLocation = kLocRunFirstEntry;
  walk.nextLocation = kLocRunNextEntry;
  long long entries = 0;
  auto goOn = [&](long long n) {
    entries = n;
    if (counts.printed == options.limit) return false;
    counts.entry = n;
    if (stopSignal == 0) return true;
    stopSignal = 0;
    counts.stopped = true;
    return false;
  };
  auto print = [&](const IndexEntry& entry, long long n) {
    // Entries before --from-record are passed over unread.
    if (n < options.fromRecord) return true;
    onFile(dataName, [&] {
      data.readRecord(entry.recordNumber, record, kLocRunReadRecord);
      return 0;
    });
    ++counts.read;
    if (selection.selectionActive && !recordMatches(selection, record, job.catalog)) return true;
    mergeJobRecord(merge, record, merged);
    if (combined && options.printer) {
      for (int i = 1; i <= merged.count; ++i)
        sendStep(merged.line(i), true, kLocRunPrintLine);
      if (options.formFeed) sendStep(kFormFeed, false, kLocRunFormFeed);
    } else if (combined) {
      appendMerged(merged, options.utf8, out.buffer());
      out.flushIfFull();
    }
    if (perRecord) {
      makeDocument(merged);
      std::string file;
      if (!options.split.empty()) {
        file = names.take(splitName(pattern, record, counts.printed + 1));
        int e = 0;
        if (options.dryRun) {
          e = splitFiles.check(file, pattern.typedFolders, false);
          if (e == 0 && counts.firstNames.size() < kDryRunNames) counts.firstNames.push_back(file);
        } else if (records != nullptr) {
          e = splitFiles.check(file, pattern.typedFolders, true);
          if (e == 0) records->add(file, document, counts.printed + 1);
        } else {
          e = splitFiles.write(file, document, pattern.typedFolders);
        }
        if (e == kSplitRefused) {
          throw RecordRefused{{n, keyValues(job.catalog, pattern, record), splitFiles.refusal}};
        }
        if (e != 0) {
          throw FileError{splitFiles.failedPath, failureCodeForErrno(e, FileUse::Write),
                          std::strerror(e)};
        }
        ++counts.files;
      }
      if (options.dryRun && counts.printed == 0) counts.firstOutput = document;
      if (!options.each.empty() && !options.dryRun) {
        const CommandEnd end =
            runEach(options.each, document, eachEnvironment(job.catalog, record, n, file));
        if (end.stopped) {
          // The record in hand is done again by the run that goes on.
          stopSignal = 0;
          counts.stopped = true;
          return false;
        }
        if (!end.started || end.status != 0) {
          EachFailure failure{
              n, keyValues(job.catalog, pattern, record),
              !end.started ? std::string("could not be started") : commandStatusText(end.status)};
          if (!options.keepGoing) throw EachStopped{failure};
          counts.failures.push_back(failure);
        }
      }
    }
    ++counts.printed;
    return true;
  };
  // The split files written whole take their names however the run ends.
  auto commitSplitFiles = [&] {
    if (const int e = splitFiles.commit(); e != 0) {
      throw FileError{splitFiles.failedPath, failureCodeForErrno(e, FileUse::Close),
                      std::strerror(e)};
    }
  };
  if (combined && runsInChunks(options, out)) {
    const ChunkInput in{dataName, indexName,   data,      record, index,
                        walk,     job.catalog, selection, merge};
    entries = runInChunks(options, in, out, counts);
  } else {
    try {
      forEachLiveEntry(index, walk, goOn, print);
    } catch (const Failure& failure) {
      commitSplitFiles();
      // A failure to read the index is the index file's; any other goes on.
      if (failure.location != kLocRunFirstEntry && failure.location != kLocRunNextEntry) throw;
      throw FileError{indexName, failure.code, {}};
    } catch (...) {
      commitSplitFiles();
      throw;
    }
  }
  commitSplitFiles();
  if (options.fromRecord > 1 && entries < options.fromRecord && !counts.stopped) {
    throw UsageError("--from-record " + std::to_string(options.fromRecord) + ": the index of " +
                     options.dataSet + " has " + std::to_string(entries) + " entries");
  }
  counts.renamed = names.renamed;
  counts.replaced = splitFiles.replaced;
  if (!counts.stopped) counts.entry = 0;
  if (combined && options.printer && options.emphasized)
    sendStep(kEmphasizedOff, false, kLocRunEmphasisOff);
  // The print file's end, as closing it writes.
  if (combined && !options.printer && !options.utf8 && !out.toTerminal())
    out.step("\x1a", kLocRunClose);
  // A printer command is waited for before the files close, which would
  // close the printer without a wait.
  if (combined && options.target == Target::Printer) out.finish();
  closeAllFiles(kLocRunClose);
}

}  // namespace tabulon::print
