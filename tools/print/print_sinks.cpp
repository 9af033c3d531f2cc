#include "tools/print/print_sinks.h"

#include <algorithm>
#include <cstring>

#include "common/locations.h"
#include "output/record_output.h"
#include "platform/code_page.h"
#include "platform/files.h"
#include "platform/printer.h"
#include "platform/replace_file.h"
#include "tools/print/job_errors.h"
#include "tools/print/mail.h"
#include "tools/print/print_run.h"
#include "tools/print/record_mail.h"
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
    keys += activeCodePage().toUtf8(catalog.fieldName[f]) + "=" + fieldText(record, f);
  }
  return keys;
}

}  // namespace

void appendMerged(const MergedRecord& merged, bool utf8, std::string& out) {
  if (!utf8) {
    out.append(merged.text());
    return;
  }
  const CodePage& page = activeCodePage();
  for (int i = 1; i <= merged.count; ++i) {
    page.appendUtf8(out, merged.line(i));  // as tabulon-export writes values
    out += '\n';
  }
}

void appendDocument(const GroupDocument& document, bool utf8, std::string& out) {
  if (!utf8) {
    out.append(document.text());
    return;
  }
  size_t page = 0;
  for (size_t i = 0; i <= document.lines.size(); ++i) {
    while (page < document.pageEnds.size() && document.pageEnds[page] == i) {
      out += '\f';
      ++page;
    }
    if (i == document.lines.size()) break;
    activeCodePage().appendUtf8(out, document.line(i));
    out += '\n';
  }
}

void PrinterStreamSink::send(std::string_view text, bool lineEnd, int location) {
  layPrinterStep(text, lineEnd, column, step);
  out.step(step, location);
}

void PrinterStreamSink::begin() {
  if (emphasized) send(kEmphasizedOn, false, kLocRunEmphasisOn);
}

void PrinterStreamSink::take(const MergedRecord& merged) {
  for (int i = 1; i <= merged.count; ++i)
    send(merged.line(i), true, kLocRunPrintLine);
  if (formFeed) send(kFormFeed, false, kLocRunFormFeed);
}

void PrinterStreamSink::take(const GroupDocument& document) {
  size_t page = 0;
  for (size_t i = 0; i <= document.lines.size(); ++i) {
    while (page < document.pageEnds.size() && document.pageEnds[page] == i) {
      send(kFormFeed, false, kLocRunFormFeed);
      ++page;
    }
    if (i == document.lines.size()) break;
    send(document.line(i), true, kLocRunPrintLine);
  }
}

void PrinterStreamSink::end() {
  if (emphasized) send(kEmphasizedOff, false, kLocRunEmphasisOff);
}

void BlockSink::end() {
  // The print file's end, as closing it writes.
  if (!utf8 && !out.toTerminal()) out.step("\x1a", kLocRunClose);
}

void RecordDocument::add(std::string_view text, bool lineEnd, int& column) {
  layPrinterStep(text, lineEnd, column, step_);
  bytes += step_;
}

void RecordDocument::make(const MergedRecord& merged) {
  bytes.clear();
  if (!printer) {
    appendMerged(merged, utf8, bytes);
    if (!utf8) bytes += '\x1a';
    return;
  }
  int column = 0;
  if (emphasized) add(kEmphasizedOn, false, column);
  for (int i = 1; i <= merged.count; ++i)
    add(merged.line(i), true, column);
  if (formFeed) add(kFormFeed, false, column);
  if (emphasized) add(kEmphasizedOff, false, column);
}

void RecordDocument::make(const GroupDocument& document) {
  bytes.clear();
  if (!printer) {
    appendDocument(document, utf8, bytes);
    if (!utf8) bytes += '\x1a';
    return;
  }
  int column = 0;
  if (emphasized) add(kEmphasizedOn, false, column);
  size_t page = 0;
  for (size_t i = 0; i <= document.lines.size(); ++i) {
    while (page < document.pageEnds.size() && document.pageEnds[page] == i) {
      add(kFormFeed, false, column);
      ++page;
    }
    if (i == document.lines.size()) break;
    add(document.line(i), true, column);
  }
  if (emphasized) add(kEmphasizedOff, false, column);
}

SplitSink::SplitSink(const PrintOptions& options, const JobFiles& job, RecordSpool* records)
    : options_(options), job_(job), records_(records) {
  if (options.target == Target::File) files_.protect({options.outputPath});
  if (options.split.empty()) return;
  if (const std::string problem = parseSplitPattern(options.split, job.catalog, pattern);
      !problem.empty()) {
    throw UsageError("--split " + options.split + ": " + problem);
  }
  if (records != nullptr) records->typedFolders = pattern.typedFolders;
}

std::string SplitSink::take(const std::string& document, const DataRecord& record, long long entry,
                            long long position, RunCounts& counts) {
  std::string file = names.take(splitName(pattern, record, position));
  int e = 0;
  if (options_.dryRun) {
    e = files_.check(file, pattern.typedFolders, false);
    if (e == 0 && counts.firstNames.size() < kDryRunNames) counts.firstNames.push_back(file);
  } else if (records_ != nullptr) {
    e = files_.check(file, pattern.typedFolders, true);
    if (e == 0) records_->add(file, document, position, entry);
  } else {
    e = files_.write(file, document, pattern.typedFolders);
  }
  if (e == kSplitRefused) {
    throw RecordRefused{{entry, keyValues(job_.catalog, pattern, record), files_.refusal}};
  }
  if (e != 0) {
    throw FileError{files_.failedPath, failureCodeForErrno(e, FileUse::Write), std::strerror(e)};
  }
  ++counts.files;
  return file;
}

void SplitSink::commit() {
  if (const int e = files_.commit(); e != 0) {
    throw FileError{files_.failedPath, failureCodeForErrno(e, FileUse::Close), std::strerror(e)};
  }
}

EachSink::EachSink(const PrintOptions& options, const JobFiles& job, const SplitPattern& pattern)
    : options_(options), job_(job), pattern_(pattern) {
  if (options.each.empty()) return;
  if (const std::string clash = variableClash(job.catalog); !clash.empty())
    throw UsageError("--each: " + clash + "; the command would get one of the values only");
}

bool EachSink::take(const std::string& document, const DataRecord& record, long long entry,
                    const std::string& file, RunCounts& counts, long long groupSize) {
  std::vector<std::string> env = eachEnvironment(job_.catalog, record, entry, file);
  if (groupSize > 0) env.push_back("TABULON_GROUP_SIZE=" + std::to_string(groupSize));
  const CommandEnd end = runEach(options_.each, document, env);
  if (end.stopped) {
    stopSignal = 0;
    counts.stopped = true;
    return false;
  }
  if (end.started && end.status == 0) return true;
  EachFailure failure{
      entry, keyValues(job_.catalog, pattern_, record),
      !end.started ? std::string("could not be started") : commandStatusText(end.status)};
  if (!options_.keepGoing) throw EachStopped{failure};
  counts.failures.push_back(failure);
  return true;
}

}  // namespace tabulon::print

namespace tabulon::print {

void MailSink::failed(std::string status, const DataRecord& record, long long entry,
                      RunCounts& counts) {
  EachFailure failure{entry, keyValues(job_.catalog, pattern_, record), std::move(status)};
  if (!options_.keepGoing) throw EachStopped{failure};
  counts.failures.push_back(failure);
}

MailSink::Result MailSink::make(const std::string& document, const DataRecord& record,
                                long long entry, RunCounts& counts, std::string& message) {
  std::string why;
  if (mail_->message(record, counts.place(), entry, document, message, why)) return Made;
  failed(why, record, entry, counts);
  return Failed;
}

MailSink::Result MailSink::send(const std::string& message, const DataRecord& record,
                                long long entry, RunCounts& counts) {
  const CommandEnd end = Mailer::send(message);
  if (end.stopped) {
    stopSignal = 0;
    counts.stopped = true;
    return Stopped;
  }
  if (end.started && end.status == 0) return Made;
  failed("sendmail " +
             (!end.started ? std::string("could not be started") : commandStatusText(end.status)),
         record, entry, counts);
  return Failed;
}

}  // namespace tabulon::print
