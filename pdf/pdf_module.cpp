// The PDF module's entry: tabulon-print's run drawn as PDFs with
// tabulon-pdf's layout, one PDF per document the job names.
#include "pdf/pdf_module.h"

#include <malloc.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "pdf/job_layout.h"
#include "pdf/label_stock.h"
#include "pdf/pdf_job.h"
#include "pdf/pdf_options.h"
#include "pdf/pdf_render.h"

namespace tabulon::pdf {

namespace {

// A callback of the caller failed: the caller knows why.
struct CallerFailed {};

// The preparation begun for the process's job; what it set up is released
// when the process ends without the job.
struct PreparedJob {
  std::unique_ptr<JobPreparation> job;
  ~PreparedJob() {
    if (!job) return;
    job.reset();
    releaseLibraries();
  }
} gPrepared;

int fail(TabulonPdfJob& job, int status, const char* message) {
  std::snprintf(job.message, sizeof job.message, "%s", message);
  return status;
}

void writeDocuments(TabulonPdfJob& job, JobPreparation* prepared) {
  PdfSettings s;
  // The settings file first: the command line wins over it.
  readPdfSettingsFile(s);
  for (int i = 0; i < job.optionCount; ++i) {
    const std::string name = job.options[2 * i], value = job.options[2 * i + 1];
    if (!applyPdfOption(s, name, [&] { return value; })) throw PdfUsage("no option " + name);
  }
  s.layout.recordLines = job.recordLines;
  s.layout.recordColumns = job.recordColumns;
  s.layout.widestLine = job.widestLine;
  s.layout.widestTyped = job.widestTyped;
  s.layout.formName = job.formName;
  s.info.creator = job.creator;
  s.info.page = findCodePage(job.codePage);
  if (s.info.page == nullptr) throw PdfUsage("no code page " + std::to_string(job.codePage));
  // The fonts' subsets are made once here and copied into every PDF.
  if (prepared != nullptr) prepared->fontsReady();
  const Fonts fonts("DejaVu Sans Mono", s.header + s.footer, *s.info.page);
  std::optional<LabelDatabase> db;
  PdfJob pdfJob;
  pdfJob.geometry = resolvePdfLayout(s, fonts.metrics(), db, prepared);
  pdfJob.header = s.header;
  pdfJob.footer = s.footer;
  addJobArt(s, pdfJob);
  job.cellLines = pdfJob.geometry.cellLines;
  job.cellColumns = pdfJob.geometry.cellColumns;
  for (int d = 0; d < job.documents; ++d) {
    pdfJob.info = s.info;
    pdfJob.info.title = job.title(job.context, d);
    pdfJob.recordsBefore = job.recordsBefore != nullptr ? job.recordsBefore[d] : 0;
    pdfJob.restarts.clear();
    if (d == job.restartsOf && job.restartCount > 0)
      pdfJob.restarts.assign(job.restarts, job.restarts + job.restartCount);
    const StreamSource source = [&](const std::function<void(std::string_view)>& sink) {
      std::string buffer(1 << 16, '\0');
      for (long long offset = 0;;) {
        const long long n = job.read(job.context, d, offset, buffer.data(), buffer.size());
        if (n < 0) throw CallerFailed{};
        if (n == 0) break;
        sink(std::string_view(buffer.data(), static_cast<size_t>(n)));
        offset += n;
      }
    };
    bool refused = false;
    const WriteBytes write = [&](const unsigned char* data, size_t size) {
      if (job.write(job.context, d, data, size) != 0) return true;
      refused = true;
      return false;
    };
    PdfResult result;
    try {
      result = writePdf(fonts, pdfJob, source, write);
    } catch (const RenderError&) {
      // A write the caller refused fails the drawing: the caller's reason
      // is the one to tell.
      if (refused) throw CallerFailed{};
      throw;
    }
    if (job.cutsOf < 0 || job.cutsOf == d) job.cutCharacters += result.cutCharacters;
    if (job.finish(job.context, d, result.pages) == 0) throw CallerFailed{};
  }
}

}  // namespace

}  // namespace tabulon::pdf

extern "C" __attribute__((visibility("default"))) int tabulon_pdf_module_write(TabulonPdfJob* job) {
  using namespace tabulon::pdf;
  if (job->abi != TABULON_PDF_MODULE_ABI) {
    return fail(*job, TABULON_PDF_FAILED, "the PDF module does not match this tabulon-print");
  }
  job->message[0] = '\0';
  job->cutCharacters = 0;
  // Each page's drawing is allocated and freed again: keep the memory
  // rather than hand it back to the system and ask for it once a page.
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
  mallopt(M_TOP_PAD, 1 << 20);
  int status = TABULON_PDF_DONE;
  // What was begun for this job is its; a later job does all itself.
  std::unique_ptr<JobPreparation> prepared = std::move(gPrepared.job);
  try {
    writeDocuments(*job, prepared.get());
  } catch (const CallerFailed&) {
    status = TABULON_PDF_FAILED;
  } catch (const PdfUsage& e) {
    status = fail(*job, TABULON_PDF_USAGE, e.what());
  } catch (const std::bad_alloc&) {
    status = TABULON_PDF_NO_MEMORY;
  } catch (const std::exception& e) {
    status = fail(*job, TABULON_PDF_FAILED, e.what());
  } catch (...) {
    status = fail(*job, TABULON_PDF_FAILED, "the PDF module failed");
  }
  // What fontconfig keeps is freed once the fonts are gone (and the
  // preparation's threads have ended).
  prepared.reset();
  releaseLibraries();
  return status;
}

extern "C" __attribute__((visibility("default"))) void tabulon_pdf_module_prepare(
    int abi, const char* const* options, int optionCount) {
  using namespace tabulon::pdf;
  if (abi != TABULON_PDF_MODULE_ABI || gPrepared.job) return;
  try {
    PdfSettings s;
    for (int i = 0; i < optionCount; ++i) {
      const std::string name = options[2 * i], value = options[2 * i + 1];
      if (!applyPdfOption(s, name, [&] { return value; })) return;
    }
    auto prepared = std::make_unique<JobPreparation>();
    prepared->start(s);
    gPrepared.job = std::move(prepared);
  } catch (...) {
    // The job reads its options again and tells what is wrong with them.
  }
}
