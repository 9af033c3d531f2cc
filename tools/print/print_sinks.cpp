/*
 * Carries each merged record to its destinations: the combined printer stream or print file, a
 * file of its own, a command, or a mail message. Single records and groups with page ends take
 * parallel ways, each laid as raw text, UTF-8 lines or printer steps. A record whose PDF is drawn
 * later passes through LaterSink::take, which spools its document and prepared values, and
 * LaterWork::done picks them up by their index. Failures leave as exceptions or are gathered in
 * the shared RunCounts, which also holds how far the run has come.
 */
#include "tools/print/print_sinks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/locations.h"
#include "output/record_output.h"
#include "platform/code_page.h"
#include "platform/files.h"
#include "platform/printer.h"
#include "platform/replace_file.h"
#include "platform/write_all.h"
#include "tools/print/job_errors.h"
#include "tools/print/mail.h"
#include "tools/print/print_run.h"
#include "tools/print/record_mail.h"
#include "tools/print/stop_signal.h"

namespace tabulon::print {

namespace {

// How many split names a dry run shows.
constexpr size_t kDryRunNames = 5;

}  // namespace

std::string keyValues(const FieldCatalog& catalog, const SplitPattern& pattern,
                      const DataRecord& record) {
  std::vector<int> fields = pattern.fields;
  // The test looks at pattern.fields, not at the growing copy, which would end the loop after one
  // field. Without pattern fields, a catalog of one field yields one pair and an empty catalog an
  // empty string.
  for (int f = 1; pattern.fields.empty() && f <= std::min(2, catalog.fieldCount); ++f)
    fields.push_back(f);
  std::string keys;
  for (int f : fields) {
    // Fields NAME and CITY holding Smith and Oslo come out as "NAME=Smith, CITY=Oslo".
    if (!keys.empty()) keys += ", ";
    keys += activeCodePage().toUtf8(catalog.fieldName[f]) + "=" + fieldText(record, f);
  }
  return keys;
}

// Returns only with --keep-going, so callers must be ready to go on after it. Otherwise the
// failure travels in the exception and is not added to counts.failures.
void recordFailed(const PrintOptions& options, EachFailure failure, RunCounts& counts) {
  if (!options.keepGoing) throw EachStopped{std::move(failure)};
  counts.failures.push_back(std::move(failure));
}

void appendMerged(const MergedRecord& merged, bool utf8, std::string& out) {
  // The closing 0x1A is left to the callers, since BlockSink appends many records to one file and
  // RecordDocument::make only one.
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
    // pageEnds has to ascend: page moves on only when its entry equals i, so an entry below i
    // would hold back those after it. Equal entries give one form feed each, hence an empty page.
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
  // The column is kept in the sink across calls and records, so all text of this stream has to
  // come through here to keep it right.
  layPrinterStep(text, lineEnd, column, step);
  out.step(step, location);
  written += static_cast<long long>(step.size());
}

void PrinterStreamSink::begin() {
  if (emphasized) send(kEmphasizedOn, false, kLocRunEmphasisOn);
}

void PrinterStreamSink::take(const MergedRecord& merged) {
  for (int i = 1; i <= merged.count; ++i)
    send(merged.line(i), true, kLocRunPrintLine);
  // A record without lines still gets its form feed.
  if (formFeed) send(kFormFeed, false, kLocRunFormFeed);
}

void PrinterStreamSink::take(const GroupDocument& document) {
  // The group's own page ends decide the form feeds here; the formFeed flag is not consulted.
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
  // emphasized must not change between begin and end, or the printer would stay in that mode or
  // get an off code without its on code.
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
  // The previous document is lost here, so a caller must use or copy it before making the next.
  bytes.clear();
  if (!printer) {
    appendMerged(merged, utf8, bytes);
    if (!utf8) bytes += '\x1a';
    return;
  }
  // Unlike the stream sink's running column, this one starts at 0 for each document, so a record's
  // bytes do not depend on the records before it.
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
  // LaterWork::write needs this number when the spooled record is written, where only the spool is
  // at hand.
  if (records != nullptr) records->typedFolders = pattern.typedFolders;
}

std::string SplitSink::take(const std::string& document, const DataRecord& record, long long entry,
                            long long position, RunCounts& counts) {
  // The name is taken before the branch, so a dry run uses up names just as a real run does.
  std::string file = names.take(splitName(pattern, record, position));
  int e = 0;
  if (options_.dryRun) {
    e = files_.check(file, pattern.typedFolders, false);
    if (e == 0 && counts.firstNames.size() < kDryRunNames) counts.firstNames.push_back(file);
  } else if (records_ != nullptr) {
    // Spooled by the caller, written once its PDF is drawn.
    e = files_.check(file, pattern.typedFolders, true);
  } else {
    e = files_.write(file, document, pattern.typedFolders);
  }
  // A refusal is no errno, so it is sorted out before failureCodeForErrno and strerror get the
  // value.
  if (e == kSplitRefused) {
    throw RecordRefused{{entry, keyValues(job_.catalog, pattern, record), files_.refusal}};
  }
  if (e != 0) {
    throw FileError{files_.failedPath, failureCodeForErrno(e, FileUse::Write), std::strerror(e)};
  }
  // Reached only without an error; a dry run counts the files it would have written.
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
  // Settled before a command runs. Without --each no environment is built, so a clash is let
  // through.
  if (const std::string clash = variableClash(job.catalog); !clash.empty())
    throw UsageError("--each: " + clash + "; the command would get one of the values only");
}

// With --keep-going a failed command returns true as well, because its record is finished; false
// is kept for a stop signal.
bool EachSink::take(const std::string& document, const DataRecord& record, long long entry,
                    const std::string& file, RunCounts& counts, long long groupSize) {
  std::vector<std::string> env = eachEnvironment(job_.catalog, record, entry, file);
  if (groupSize > 0) env.push_back("TABULON_GROUP_SIZE=" + std::to_string(groupSize));
  const CommandEnd end = runEach(options_.each, document, env);
  // Tested before the exit status, so a command ended by a stop signal is not counted as a
  // failure. Clearing stopSignal hands the stop over to counts.stopped.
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
  // A dry run shows the first message whole; the others are only checked.
  MailText text;
  // Once a record is printed, a dry run merges only the text and returns Made with message
  // untouched. When text fails it fills why, so the test below skips the full build and the record
  // goes to failed.
  if (options_.dryRun && counts.printed > 0 && mail_->text(record, text, why)) return Made;
  if (why.empty() && mail_->message(record, counts.place(), entry, document, message, why))
    return Made;
  // Failed is returned only with --keep-going, since failed throws otherwise.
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

namespace tabulon::print {

LaterSink::LaterSink(const PrintOptions& options, const JobFiles& job, const SplitPattern& pattern,
                     RecordSpool* records, RecordMail* mail)
    : options_(options), job_(job), pattern_(pattern), records_(records), mail_(mail) {}

void LaterSink::take(const std::string& document, const DataRecord& record, long long entry,
                     long long position, const std::string& file, RunCounts& counts) {
  RecordLater later;
  later.entry = entry;
  later.keys = keyValues(job_.catalog, pattern_, record);
  if (mail_ != nullptr) {
    std::string why;
    // The text is made before anything is spooled, so a record that fails here leaves the spool's
    // lists untouched and has no PDF drawn.
    if (!mail_->text(record, later.mail, why)) {
      recordFailed(options_, {entry, later.keys, why}, counts);
      return;
    }
    later.pdfName = mail_->pdfName(record, position);
    later.files = mail_->filesToAttach(record, position);
  }
  if (!options_.each.empty()) {
    // The file name stays empty because it may be that of a temporary file made later;
    // LaterWork::done adds TABULON_FILE.
    later.env = eachEnvironment(job_.catalog, record, entry, {});
  }
  records_->add(file, document, position, entry);
  records_->printedBefore.push_back(counts.printed);
  // later stays empty in a plain split run and otherwise gets one entry per spooled record, so
  // that its index matches the spool's. LaterWork::done relies on both.
  if (mail_ != nullptr || !options_.each.empty()) records_->later.push_back(std::move(later));
}

namespace {

// A temporary file holding a record's PDF for its command, removed when it
// goes.
struct TemporaryPdf {
  std::string path;
  explicit TemporaryPdf(const std::string& pdf) {
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tabulon-XXXXXX.pdf";
    // mkostemps replaces the X's in place, so path then names the real file. The 4 is the length
    // of ".pdf", the suffix it must leave alone.
    const int fd = ::mkostemps(path.data(), 4, O_CLOEXEC);
    if (fd < 0 || !writeAll(fd, pdf.data(), pdf.size())) {
      // errno is saved first, as close and unlink may change it. The file is removed here because
      // the destructor does not run for an object whose constructor throws.
      const int err = errno;
      if (fd >= 0) ::close(fd);
      if (fd >= 0) ::unlink(path.c_str());
      throw FileError{"a temporary file", failureCodeForErrno(err, FileUse::Write),
                      std::strerror(err)};
    }
    ::close(fd);
  }
  ~TemporaryPdf() { ::unlink(path.c_str()); }
  TemporaryPdf(const TemporaryPdf&) = delete;
  TemporaryPdf& operator=(const TemporaryPdf&) = delete;
};

}  // namespace

LaterWork::LaterWork(const PrintOptions& options, const RecordSpool& records, SplitFiles& files,
                     RecordMail* mail, RunCounts& counts)
    : options_(options), records_(records), files_(files), mail_(mail), counts_(counts) {
  // A command finds its file in place before it runs: each is written
  // whole before the next is begun.
  if (options.each.empty()) files_.writeInParallel(records.names.size());
}

// Without --each, done only writes and never commits, so the files depend on this call to be put
// in place.
void LaterWork::settle() {
  // Those of a batch that fail to take their names count too: the first
  // in the order written is told.
  const int e = files_.commit();
  if (e == 0) return;
  const std::string path = files_.failedPath, refusal = files_.refusal;
  const auto d = static_cast<size_t>(files_.failedTag);
  at(d);
  if (e == kSplitRefused) throw RecordRefused{{records_.entries[d], {}, refusal}};
  throw FileError{path, failureCodeForErrno(e, FileUse::Write), std::strerror(e)};
}

void LaterWork::at(size_t d) {
  // Counts the records ahead of d: position 8 with placesBefore 5 gives 8 - 5 - 1 = 2, d itself
  // left out.
  counts_.printed = records_.positions[d] - counts_.placesBefore - 1;
  counts_.entry = records_.entries[d];
}

void LaterWork::failed(size_t d, std::string status) {
  const RecordLater& later = records_.later[d];
  // Has to come before recordFailed, which throws in this case. With --keep-going the counts are
  // not moved.
  if (!options_.keepGoing) at(d);
  recordFailed(options_, {later.entry, later.keys, std::move(status)}, counts_);
}

void LaterWork::write(size_t d, const std::string& bytes) {
  const std::string& name = records_.names[d];
  // d goes along as the tag by which a failure, here or in settle, is traced back to its record.
  const int e = files_.write(name, bytes, records_.typedFolders, static_cast<long long>(d));
  if (e == 0) return;
  // The file that failed may be an earlier record's, made meanwhile.
  const auto failed = static_cast<size_t>(files_.failedTag);
  at(failed);
  if (e == kSplitRefused) throw RecordRefused{{records_.entries[failed], {}, files_.refusal}};
  throw FileError{files_.failedPath, failureCodeForErrno(e, FileUse::Write), std::strerror(e)};
}

// What was spooled decides the way: no later entry means a plain split file, a RecordMail means a
// message, and anything else the command. The mail part ends the call itself, so the command is
// not run when both are set.
void LaterWork::done(size_t d, const std::string& pdf) {
  const std::string& name = records_.names[d];
  if (d >= records_.later.size()) {
    write(d, pdf);
    return;
  }
  const RecordLater& later = records_.later[d];
  if (mail_ != nullptr) {
    std::vector<MailAttachment> attachments;
    attachments.push_back({later.pdfName, "application/pdf", pdf});
    // readFiles can throw RecordRefused, and the counts must stand at d by then.
    at(d);
    for (MailAttachment& file : mail_->readFiles(later.files, later.entry))
      attachments.push_back(std::move(file));
    std::string message, why;
    if (!mail_->build(later.mail, attachments, message, why)) return failed(d, why);
    // A split name takes the place of sending: the message is written there and sendmail is not
    // run.
    if (!name.empty()) return write(d, message);
    const CommandEnd end = Mailer::send(message);
    if (end.stopped) {
      stopSignal = 0;
      throw PdfStopped{d};
    }
    if (!end.started || end.status != 0) {
      failed(d, "sendmail " + (!end.started ? std::string("could not be started")
                                            : commandStatusText(end.status)));
    }
    return;
  }
  // --each: the PDF in its split file (in place before the command runs) or
  // a temporary one.
  std::optional<TemporaryPdf> temporary;
  if (!name.empty()) {
    write(d, pdf);
    // Committed record by record, as the command needs the file under its final name. Writing is
    // not parallel with --each, so an error is taken as record d's.
    if (const int e = files_.commit(); e != 0) {
      at(d);
      throw FileError{files_.failedPath, failureCodeForErrno(e, FileUse::Close), std::strerror(e)};
    }
  } else {
    temporary.emplace(pdf);
  }
  // The spool is const, so the variable is added to a copy.
  std::vector<std::string> env = later.env;
  env.push_back("TABULON_FILE=" + (name.empty() ? temporary->path : name));
  const CommandEnd end = runEach(options_.each, pdf, env);
  if (end.stopped) {
    stopSignal = 0;
    throw PdfStopped{d};
  }
  if (!end.started || end.status != 0) {
    failed(d, !end.started ? std::string("could not be started") : commandStatusText(end.status));
  }
}

}  // namespace tabulon::print
