#include "tools/print/print_job.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/locations.h"
#include "datafiles/data_files.h"
#include "datafiles/form_template.h"
#include "output/field_references.h"
#include "output/form_fit.h"
#include "output/record_selection.h"
#include "platform/code_page.h"
#include "platform/files.h"
#include "platform/folder_settings.h"
#include "platform/replace_file.h"
#include "platform/write_all.h"
#include "tools/common/command_line.h"
#include "tools/common/tool_messages.h"
#ifdef TABULON_WITH_PDF
#include "pdf/pdf_module.h"
#include "tools/print/pdf_module_loader.h"
#include "tools/print/print_pdf.h"
#endif
#include "tools/print/job_errors.h"
#include "tools/print/job_input.h"
#include "tools/print/per_record.h"
#include "tools/print/print_options.h"
#include "tools/print/print_output.h"
#include "tools/print/print_reports.h"
#include "tools/print/print_run.h"
#include "tools/print/print_sinks.h"
#include "tools/print/record_mail.h"
#include "tools/print/stop_signal.h"

namespace tabulon::print {

namespace {

void closeQuietly() {
  try {
    closeAllFiles(kLocRunClose);
  } catch (const Failure&) {
  }
}

int usageError(std::ostream& err, const UsageError& e) {
  err << tools::usageErrorText(kProgram, tools::terminalSafe(e.what()));
  return 2;
}

// What the job is given: its options and, for --pdf, the module that draws.
struct JobRequest {
  PrintOptions options;
#ifdef TABULON_WITH_PDF
  TabulonPdfModuleWrite pdfModule = nullptr;
#endif
};

// The command line into `options`, --help and --version answered on
// `outFd`. -1 to go on, else the exit status.
int readCommandLine(const std::vector<std::string>& args, int outFd, std::ostream& err,
                    PrintOptions& options) {
  const auto answer = [outFd](std::string_view text) {
    return writeAll(outFd, text.data(), text.size());
  };
  return tools::readCommandLine(
      args, commandLine(), answer, err,
      [&](const tools::CommandLine& line) { options = parseArguments(line); });
}

#ifdef TABULON_WITH_PDF
// The module's set-up that the command line decides alone (fontconfig's,
// the label stock's database) begun on its threads, while the job reads
// and merges its records; the job that draws takes it.
void preparePdfJob(const PrintOptions& options) {
  if (options.dryRun || options.check) return;
  const TabulonPdfModulePrepare prepare = loadPdfPreparation();
  if (prepare == nullptr) return;
  std::vector<const char*> given;
  for (const auto& [name, value] : options.pdfOptions) {
    given.push_back(name.c_str());
    given.push_back(value.c_str());
  }
  prepare(TABULON_PDF_MODULE_ABI, given.data(), static_cast<int>(given.size() / 2));
}

// The PDF writer and the libraries it draws with are loaded for --pdf only.
// -1 to go on, else the exit status.
int openPdfModule(JobRequest& request, std::ostream& err) {
  if (!request.options.pdf && request.options.attachPdf.empty()) return -1;
  std::string why;
  request.pdfModule = loadPdfModule(why);
  if (request.pdfModule != nullptr) {
    preparePdfJob(request.options);
    return -1;
  }
  err << kProgram << ": " << (request.options.pdf ? "--pdf" : "--attach-pdf")
      << " needs the PDF module " TABULON_PDF_MODULE_FILE
      << " beside tabulon-print or in ../lib/tabulon: " << tools::terminalSafe(why) << "\n";
  return 1;
}
#endif

// The folder of the data set, to be locked for the job.
std::string setDirectoryOf(const PrintOptions& options) {
  try {
    return resolveDosName(headerFileName(options.dataSet), kLocOutOpenHeader).directory;
  } catch (const Failure&) {
    // The name is refused by the open that follows.
    return ".";
  }
}

// The form's references that do not fit the data set, listed; true when
// there are any.
bool listMisfits(const PrintOptions& options, const JobFiles& job, std::ostream& err) {
  const std::vector<FormMisfit> misfits = formMisfits(job.form, job.catalog);
  const std::string form = formFileName(options.form);
  for (const FormMisfit& m : misfits) {
    err << tools::terminalSafe(form) << " line " << m.reference.line << ": "
        << tools::terminalSafe(
               describeMisfit(m, job.catalog, options.dataSet, false, activeCodePage()))
        << "\n";
  }
  return !misfits.empty();
}

#ifdef TABULON_WITH_PDF
// Whether the records' own PDFs are drawn after the run, all in one job of
// the module: --pdf with --split or --each, --mail with --attach-pdf.
bool recordPdfsAfterRun(const PrintOptions& o) {
  return !o.dryRun && ((o.pdf && (!o.split.empty() || !o.each.empty())) ||
                       (!o.mail.empty() && !o.attachPdf.empty()));
}

// The run first, to a spool for a PDF OUTPUT and, for the records' own
// PDFs, each record's document to one more; the PDFs are drawn once the run
// is whole, each record's file written, command run or message sent as its
// PDF is done. The exit status.
int runPdfJob(const JobRequest& request, JobFiles& job, const RunPlan& plan, DirectoryLock& setLock,
              Output& out, RunCounts& counts, std::ostream& err) {
  const PrintOptions& options = request.options;
  std::optional<RecordMail> mail;
  if (!options.mail.empty()) {
    mail.emplace(options, job);
    mail->setPdfModule(request.pdfModule);
    counts.failing = "--mail";
  }
  const Spool spool;
  std::optional<Spool> recordSpool;
  RecordSpool records;
  const bool later = recordPdfsAfterRun(options);
  if (later) {
    recordSpool.emplace();
    records.fd = recordSpool->fd;
  }
  // With --mail the combined output is the run's own, written as it goes.
  Output run(Target::StandardOutput, {}, spool.fd, false);
  Output& runOut = options.pdf ? run : out;
  runOut.open();
  runJob(options, job, plan, setLock, runOut, counts, later ? &records : nullptr,
         mail ? &*mail : nullptr);
  if (options.pdf) run.finish();
  if (later) records.flush();
  if (counts.stopped && !later) {
    summarize(counts, err);
    resumeHint(counts, err);
    return 1;
  }
  // A stopped run's records still get their files, as without --pdf;
  // its combined output none.
  SplitFiles files;
  if (options.target == Target::File) files.protect({options.outputPath});
  LaterWork work(options, records, files, mail ? &*mail : nullptr, counts);
  PdfDocuments documents;
  documents.restarts = &counts.documentStarts;
  if (!options.groupBy.empty()) documents.unit = "group";
  documents.spool = spool.fd;
  documents.combined = options.pdf && options.target != Target::None && !counts.stopped;
  documents.records = later ? &records : nullptr;
  documents.out = &out;
  documents.files = &files;
  if (later) documents.onRecord = [&](size_t d, const std::string& pdf) { work.done(d, pdf); };
  if (documents.combined) out.open();
  const long long printed = counts.printed;
  const long long entry = counts.entry;
  try {
    writeJobPdfs(request.pdfModule, options, job, documents);
  } catch (const PdfStopped& stop) {
    // The records' files written whole take their names; the combined
    // output is left. A file of the records done that failed on its way
    // is told instead, the run going on from it.
    work.settle();
    files.commit();
    counts.replaced += files.replaced;
    out.abandon();
    counts.stopped = true;
    counts.entry = 0;
    // Only the records' files drawn before the stop were written.
    counts.files = std::min(counts.files, static_cast<long long>(stop.next));
    if (stop.next < records.entries.size()) {
      // A document is a record's, or a group's of several records.
      counts.printed = records.printedBefore[stop.next];
      if (counts.grouped) counts.groups = static_cast<long long>(stop.next);
      counts.entry = records.entries[stop.next];
    }
    summarize(counts, err);
    resumeHint(counts, err);
    reportEachFailures(counts, err);
    return 1;
  } catch (...) {
    // A file of an earlier record that failed on its way is told instead,
    // as it failed first; the record files written whole take their names
    // however it ends.
    work.settle();
    files.commit();
    throw;
  }
  counts.printed = printed;
  counts.entry = entry;
  work.settle();
  if (const int e = files.commit(); e != 0) {
    throw FileError{files.failedPath, failureCodeForErrno(e, FileUse::Close), std::strerror(e)};
  }
  // The records' files were written here, not by the run's own sink.
  counts.replaced += files.replaced;
  if (documents.cutCharacters > 0) {
    err << kProgram << ": " << documents.cutCharacters << " characters past the "
        << documents.cellLines << " lines of " << documents.cellColumns
        << " characters of a label were cut\n";
  }
  if (documents.combined && documents.combinedPages == 0) {
    // No page is no PDF: the old file stays, as tabulon-pdf leaves it.
    out.abandon();
    summarize(counts, err);
    err << kProgram << ": nothing to print: no PDF written\n";
    return 1;
  }
  const bool failed = counts.stopped || !counts.failures.empty();
  if (documents.combined && !counts.failures.empty() && options.target == Target::File) {
    out.abandon();
  } else if (documents.combined) {
    out.finish();
  } else if (!options.pdf) {
    // A job with failures leaves OUTPUT as a failed job does.
    if (failed && options.target == Target::File) {
      out.abandon();
    } else {
      out.finish();
    }
  }
  summarize(counts, err);
  resumeHint(counts, err);
  reportEachFailures(counts, err);
  return failed ? 1 : 0;
}
#endif

// The run straight to the output (or, for a dry run, to the counts only).
// The exit status.
int runPrintJob(const JobRequest& request, JobFiles& job, const RunPlan& plan,
                DirectoryLock& setLock, Output& out, RunCounts& counts, std::ostream& err) {
  const PrintOptions& options = request.options;
  std::optional<RecordMail> mail;
  if (!options.mail.empty()) {
    mail.emplace(options, job);
    counts.failing = "--mail";
#ifdef TABULON_WITH_PDF
    mail->setPdfModule(request.pdfModule);
#endif
  }
  if (!options.dryRun) out.open();
  runJob(options, job, plan, setLock, out, counts, nullptr, mail ? &*mail : nullptr);
  if (options.dryRun) {
    reportDryRun(options, counts, err);
    return 0;
  }
  // A job with failures leaves OUTPUT as a failed job does.
  if ((counts.stopped || !counts.failures.empty()) && options.target == Target::File) {
    out.abandon();
  } else {
    out.finish();
  }
  summarize(counts, err);
  resumeHint(counts, err);
  reportEachFailures(counts, err);
  return counts.stopped || !counts.failures.empty() ? 1 : 0;
}

// The job from the set's lock on: read, checked, run and reported. The exit
// status; a failure is thrown.
int doJob(const JobRequest& request, Output& out, RunCounts& counts, std::ostream& err) {
  const PrintOptions& options = request.options;
  // From the header's first open to the index's last, no re-import swaps
  // the data set's files, so the job reads one generation of them.
  const std::string folder = setDirectoryOf(options);
  DirectoryLock setLock(folder, false);
  tools::requireSetLock(setLock.state(), folder);
  // Every byte the job shows or converts is one of the set's folder's code
  // page.
  setActiveCodePage(runCodePage(folder));
  JobFiles job = loadJob(options);
  // --check lists the form's misfits and ends; a dry run lists them too.
  if (options.check || options.dryRun) {
    const bool misfits = listMisfits(options, job, err);
    if (options.check) return misfits ? 1 : 0;
  }
  RunPlan plan{collectReferences(job.form, job.catalog.fieldCount), {}};
  applyWhere(options, job.catalog, plan.references, plan.selection);
  if (!options.dryRun) refuseInputAsOutput(options, job);
#ifdef TABULON_WITH_PDF
  if ((options.pdf && !options.dryRun) || recordPdfsAfterRun(options))
    return runPdfJob(request, job, plan, setLock, out, counts, err);
#endif
  return runPrintJob(request, job, plan, setLock, out, counts, err);
}

// The failure that ended a job, told; the output abandoned. Called from a
// handler: the exception in hand is thrown again here to be told by its
// kind. The exit status.
int reportFailedJob(Output& out, RunCounts& counts, std::ostream& err) {
  try {
    throw;
  } catch (const OutputStopped&) {
    stopSignal = 0;
    closeQuietly();
    out.abandon();
    counts.stopped = true;
    summarize(counts, err);
    resumeHint(counts, err);
    return 1;
  } catch (const EachStopped& e) {
    closeQuietly();
    out.abandon();
    err << kProgram << ": " << counts.failing << " failed, the job stopped:\n";
    reportEachFailure(e.failure, err);
    resumeHint(counts, err);
    return 1;
  } catch (const RecordRefused& e) {
    closeQuietly();
    out.abandon();
    err << kProgram << ": the job stopped at a record whose file may not be written:\n";
    reportEachFailure(e.failure, err);
    resumeHint(counts, err);
    return 1;
  } catch (const UsageError& e) {
    closeQuietly();
    return usageError(err, e);
  } catch (const CommandFailed& e) {
    closeQuietly();
    out.abandon();
    reportFailure(err, e.message, e.errorTail);
    resumeHint(counts, err);
    return 1;
  } catch (const FileError& e) {
    closeQuietly();
    out.abandon();
    err << kProgram << ": " << tools::terminalSafe(describe(e)) << "\n";
    resumeHint(counts, err);
    return 1;
  } catch (const std::bad_alloc&) {
    closeQuietly();
    out.abandon();
    err << kProgram << ": not enough memory for the job\n";
    return 1;
  } catch (const std::exception& e) {
    closeQuietly();
    out.abandon();
    err << kProgram << ": " << tools::terminalSafe(e.what()) << "\n";
    return 1;
  } catch (const Failure& f) {
    closeQuietly();
    out.abandon();
    err << kProgram << ": " << describe(FileError{"closing the files", f.code, {}}) << "\n";
    return 1;
  }
}

}  // namespace

int printMain(const std::vector<std::string>& args, int outFd, std::ostream& err) {
  JobRequest request;
  if (const int status = readCommandLine(args, outFd, err, request.options); status >= 0)
    return status;
#ifdef TABULON_WITH_PDF
  if (const int status = openPdfModule(request, err); status >= 0) return status;
#endif
  const PrintOptions& options = request.options;
  Output out(options.target, options.outputPath, outFd, !options.utf8 && !options.pdf);
  RunCounts counts;
  const tools::SetRepairNotes repairNotes(err, kProgram);
  try {
    return doJob(request, out, counts, err);
  } catch (...) {
    return reportFailedJob(out, counts, err);
  }
}

}  // namespace tabulon::print
