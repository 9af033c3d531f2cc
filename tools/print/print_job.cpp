#include "tools/print/print_job.h"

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
#include "platform/files.h"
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
#include "tools/print/stop_signal.h"

namespace tabulon::print {

namespace {

void closeQuietly() {
  try {
    closeAllFiles(kLocRunClose);
  } catch (const Failure&) {
  }
}

}  // namespace

int printMain(const std::vector<std::string>& args, int outFd, std::ostream& err) {
  auto usageError = [&](const UsageError& e) {
    err << tools::usageErrorText(kProgram, tools::terminalSafe(e.what()));
    return 2;
  };
  PrintOptions options;
  try {
    const tools::CommandLine line = tools::parseCommandLine(args, optionSpecs());
    if (line.help || line.version) {
      const std::string text = line.help ? std::string(kUsage) : tools::versionText(kProgram);
      return writeAll(outFd, text.data(), text.size()) ? 0 : 1;
    }
    options = parseArguments(line);
  } catch (const UsageError& e) {
    return usageError(e);
  }
#ifdef TABULON_WITH_PDF
  // The PDF writer and the libraries it draws with are loaded for --pdf only.
  TabulonPdfModuleWrite pdfModule = nullptr;
  if (options.pdf) {
    std::string why;
    pdfModule = loadPdfModule(why);
    if (pdfModule == nullptr) {
      err << kProgram << ": --pdf needs the PDF module " TABULON_PDF_MODULE_FILE
          << " beside tabulon-print or in ../lib/tabulon: " << tools::terminalSafe(why) << "\n";
      return 1;
    }
  }
#endif

  Output out(options.target, options.outputPath, outFd, !options.utf8 && !options.pdf);
  RunCounts counts;
  try {
    // From the header's first open to the index's last, no re-import swaps
    // the data set's files, so the job reads one generation of them.
    std::string setDirectory = ".";
    try {
      setDirectory = resolveDosName(headerFileName(options.dataSet), kLocOutOpenHeader).directory;
    } catch (const Failure&) {
      // The name is refused by the open that follows.
    }
    DirectoryLock setLock(setDirectory, false);
    JobFiles job = loadJob(options);
    // --check lists the form's misfits and ends; a dry run lists them too.
    if (options.check || options.dryRun) {
      const std::vector<FormMisfit> misfits = formMisfits(job.form, job.catalog);
      const std::string form = formFileName(options.form);
      for (const FormMisfit& m : misfits) {
        err << tools::terminalSafe(form) << " line " << m.reference.line << ": "
            << tools::terminalSafe(describeMisfit(m, job.catalog, options.dataSet, false)) << "\n";
      }
      if (options.check) return misfits.empty() ? 0 : 1;
    }
    ReferenceList references = collectReferences(job.form, job.catalog.fieldCount);
    SelectionCriteria selection;
    applyWhere(options, job.catalog, references, selection);
    if (!options.dryRun) refuseInputAsOutput(options, job);
#ifdef TABULON_WITH_PDF
    if (options.pdf) {
      // The run goes to a spool first (with --split each record's document
      // to one more); the PDFs are made of them once the run is whole.
      const Spool spool;
      std::optional<Spool> recordSpool;
      RecordSpool records;
      if (!options.split.empty()) {
        recordSpool.emplace();
        records.fd = recordSpool->fd;
      }
      Output run(Target::StandardOutput, {}, spool.fd, false);
      run.open();
      runJob(options, job, references, selection, setLock, run, counts,
             options.split.empty() ? nullptr : &records);
      run.finish();
      if (counts.stopped && options.split.empty()) {
        summarize(counts, err);
        resumeHint(counts, err);
        return 1;
      }
      // A stopped run's records still get their files, as without --pdf;
      // its combined output none.
      SplitFiles files;
      PdfDocuments documents;
      documents.spool = spool.fd;
      documents.combined = options.target != Target::None && !counts.stopped;
      documents.records = &records;
      documents.out = &out;
      documents.files = &files;
      if (documents.combined) out.open();
      try {
        writeJobPdfs(pdfModule, options, job, documents);
      } catch (...) {
        // The record files written whole take their names however it ends.
        files.commit();
        throw;
      }
      if (const int e = files.commit(); e != 0) {
        throw FileError{files.failedPath, failureCodeForErrno(e, FileUse::Close), std::strerror(e)};
      }
      if (documents.combined) out.finish();
      summarize(counts, err);
      resumeHint(counts, err);
      return counts.stopped ? 1 : 0;
    }
#endif
    if (!options.dryRun) out.open();
    runJob(options, job, references, selection, setLock, out, counts);
    if (options.dryRun) {
      reportDryRun(options, counts, err);
      return 0;
    }
    if (counts.stopped && options.target == Target::File) {
      out.abandon();
    } else {
      out.finish();
    }
    summarize(counts, err);
    resumeHint(counts, err);
    if (!counts.failures.empty()) {
      err << kProgram << ": the command of --each failed for " << counts.failures.size()
          << (counts.failures.size() == 1 ? " record:\n" : " records:\n");
      for (const EachFailure& f : counts.failures)
        reportEachFailure(f, err);
    }
    return counts.stopped || !counts.failures.empty() ? 1 : 0;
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
    err << kProgram << ": the command of --each failed, the job stopped:\n";
    reportEachFailure(e.failure, err);
    resumeHint(counts, err);
    return 1;
  } catch (const UsageError& e) {
    closeQuietly();
    return usageError(e);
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

}  // namespace tabulon::print
