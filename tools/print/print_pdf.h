// The PDFs of a tabulon-print --pdf job, drawn by the PDF module from the
// run's printer stream kept in spools.
#pragma once

#ifdef TABULON_WITH_PDF
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/pdf_module.h"
#include "tools/print/job_input.h"
#include "tools/print/per_record.h"
#include "tools/print/print_options.h"
#include "tools/print/print_output.h"
#include "tools/print/print_run.h"

namespace tabulon::print {

// The PDFs of a run, as the module asks for them: the documents of the
// records (`records`, each to its split file) first, then the whole run's
// stream in `spool` to `out` when there is one. A failure of ours inside a
// callback is kept and thrown again once the module has returned, as no
// exception may cross into it.
struct PdfDocuments {
  int spool = -1;
  bool combined = false;
  const RecordSpool* records = nullptr;
  Output* out = nullptr;
  SplitFiles* files = nullptr;
  std::string title;  // the job's
  std::string documentTitle;
  const char* unit = "record";  // what a document of `records` is of
  // Where the documents begin in the combined stream whose pages %p and %P
  // count on their own; none: its pages are counted whole.
  const std::vector<long long>* restarts = nullptr;
  std::string pdf;  // the record's PDF in hand
  std::exception_ptr failure;
  // Given: what is done with each record's PDF (its file, its command, its
  // message) in place of writing it to its split file.
  std::function<void(size_t record, const std::string& pdf)> onRecord;
  // What the module tells: the characters cut from the labels, the pages of
  // the combined PDF (0: nothing to print), a label's lines and columns.
  long long cutCharacters = 0;
  int combinedPages = 0;
  int cellLines = 0, cellColumns = 0;

  size_t recordCount() const { return records == nullptr ? 0 : records->ends.size(); }

  static PdfDocuments& of(void* context) { return *static_cast<PdfDocuments*>(context); }

  static long long read(void* context, int document, long long offset, char* buffer, size_t size);
  static int write(void* context, int document, const unsigned char* data, size_t size);
  static int finish(void* context, int document, int pages);
  static const char* titleOf(void* context, int document);
};

// The run's PDFs drawn by the module: a record to a page or a label, the
// form giving the record's lines.
void writeJobPdfs(TabulonPdfModuleWrite module, const PrintOptions& options, const JobFiles& job,
                  PdfDocuments& documents);

// One record's document as a PDF of its own (its pages or labels alone),
// titled with its place in the run.
std::string recordPdf(TabulonPdfModuleWrite module, const PrintOptions& options,
                      const JobFiles& job, std::string_view document, long long position);

// A temporary file for a spool, gone when it closes.
struct Spool {
  int fd = -1;
  Spool();
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
};

}  // namespace tabulon::print
#endif
