/*
 * Draws PDFs through a separately supplied module that pulls its input and pushes its output
 * through callbacks. For a job, fillRequest sets the shared request fields, writeJobPdfs adds the
 * documents and callbacks, and the module then reads page streams from the spool and hands back
 * PDF bytes. Documents numbered below recordCount() belong to single records or groups and gather
 * in memory until finish; the one after them is the combined PDF, which goes straight to the
 * output. Callbacks keep an exception in `failure` and return a failure value, and throwFailure
 * raises it once the module has returned. recordPdf does the same for one document held in memory.
 */
#include "tools/print/print_pdf.h"

#ifdef TABULON_WITH_PDF
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "common/locations.h"
#include "datafiles/data_files.h"
#include "datafiles/form_template.h"
#include "output/field_references.h"
#include "output/merge_plan.h"
#include "output/record_selection.h"
#include "platform/code_page.h"
#include "platform/files.h"
#include "tools/print/job_errors.h"
#include "tools/print/stop_signal.h"

namespace tabulon::print {

// The records' streams lie end to end in one file, ends[d] being where stream d stops, so a
// document's own offset is moved to its place there. With ends 100 and 250, document 1 at offset
// 30 is read from 130, at most 120 bytes. The combined document reads the spool from its start,
// bounded only by the file's end.
long long PdfDocuments::read(void* context, int document, long long offset, char* buffer,
                             size_t size) {
  PdfDocuments& self = of(context);
  int fd = self.spool;
  long long end = -1;  // the spool's end
  const auto d = static_cast<size_t>(document);
  if (d < self.recordCount()) {
    fd = self.records->fd;
    const long long begin = d == 0 ? 0 : self.records->ends[d - 1];
    end = self.records->ends[d];
    offset += begin;
    size = static_cast<size_t>(std::min<long long>(static_cast<long long>(size), end - offset));
    // Zero tells the module that the stream has ended; without the cut above, the read would run
    // on into the next record.
    if (size == 0) return 0;
  }
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, size, offset);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    self.failure = std::make_exception_ptr(FileError{
        "the run's stream", failureCodeForErrno(errno, FileUse::Read), std::strerror(errno)});
    return -1;
  }
}

// Returns 1 to go on and 0 to end the run, with the reason left in `failure`. A stop signal is
// looked at here only for the combined document; a record's PDF is completed first and the stop is
// seen in finish.
int PdfDocuments::write(void* context, int document, const unsigned char* data, size_t size) {
  PdfDocuments& self = of(context);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (static_cast<size_t>(document) < self.recordCount()) {
    self.pdf.append(bytes);
    return 1;
  }
  if (stopSignal != 0) {
    // The count of records as the resume point means that none of them is left to do.
    self.failure = std::make_exception_ptr(PdfStopped{self.recordCount()});
    return 0;
  }
  try {
    self.out->step(bytes, kLocRunPrintLine);
    return 1;
  } catch (...) {
    self.failure = std::current_exception();
    return 0;
  }
}

// Delivers a record's gathered PDF, either to onRecord or to a file under the record's name. The
// buffer is shared by all records, so it is emptied after each delivery, failed ones included, or
// the next PDF would begin with old bytes.
int PdfDocuments::finish(void* context, int document, int pages) {
  PdfDocuments& self = of(context);
  const auto d = static_cast<size_t>(document);
  if (d >= self.recordCount()) self.combinedPages = pages;
  if (d >= self.recordCount()) return 1;
  // A stop goes on from the record after the one done.
  auto stopped = [&] {
    // After the last record there is nothing to resume, so the stop is left to the combined
    // document's write. With three records, a stop seen after document 0 gives PdfStopped{1}, and
    // one after document 2 gives none here.
    if (stopSignal == 0 || d + 1 >= self.recordCount()) return false;
    self.failure = std::make_exception_ptr(PdfStopped{d + 1});
    return true;
  };
  if (pages == 0) return stopped() ? 0 : 1;
  if (self.onRecord) {
    try {
      self.onRecord(d, self.pdf);
    } catch (...) {
      self.failure = std::current_exception();
      self.pdf.clear();
      return 0;
    }
    self.pdf.clear();
    return stopped() ? 0 : 1;
  }
  const std::string& name = self.records->names[d];
  // The result is 0, kSplitRefused or an errno value; a refusal is reported with the record's
  // entry, any other failure with the path.
  const int e = self.files->write(name, self.pdf, self.records->typedFolders);
  self.pdf.clear();
  if (e == 0) return stopped() ? 0 : 1;
  if (e == kSplitRefused) {
    self.failure =
        std::make_exception_ptr(RecordRefused{{self.records->entries[d], {}, self.files->refusal}});
    return 0;
  }
  self.failure = std::make_exception_ptr(
      FileError{self.files->failedPath, failureCodeForErrno(e, FileUse::Write), std::strerror(e)});
  return 0;
}

// The pointer returned for a record is into documentTitle, so it holds only until the next
// record's title is asked for.
const char* PdfDocuments::titleOf(void* context, int document) {
  PdfDocuments& self = of(context);
  const auto d = static_cast<size_t>(document);
  if (d >= self.recordCount()) return self.title.c_str();
  self.documentTitle =
      self.title + ", " + self.unit + " " + std::to_string(self.records->positions[d]);
  return self.documentTitle.c_str();
}

namespace {

// The widest line the merge can give: every field's value as long as the
// field, merged into the form as a record is. Its line and its width as
// typed go to `line` and `typed`.
int widestMergedLine(const JobFiles& job, int& line, int& typed) {
  const FieldCatalog& catalog = job.catalog;
  ReferenceList references = collectReferences(job.form, catalog.fieldCount);
  SelectionCriteria selection;
  prepareSelection(catalog, false, references, selection);
  DataRecord record;
  for (int f = 1; f <= catalog.fieldCount; ++f) {
    record.offset[f] = static_cast<long long>(record.bytes.size());
    record.length[f] = catalog.fieldLength[f];
    // A filler other than a blank is needed, as trailing blanks are not counted in the width
    // below.
    record.bytes.append(static_cast<size_t>(std::max(0, catalog.fieldLength[f])), 'W');
  }
  const MergePlan plan = compileMergePlan(job.form, references, catalog);
  MergedRecord merged;
  mergeByPlan(plan, record, merged);
  // Starting at 1 keeps the result at least 1 for an empty form; `line` and `typed` then stay 0.
  // Of equally wide lines the first is reported.
  int widest = 1;
  line = typed = 0;
  for (int i = 1; i <= merged.count; ++i) {
    const std::string_view text = merged.line(i);
    const size_t end = text.find_last_not_of(' ');
    const int width = end == std::string::npos ? 0 : static_cast<int>(end + 1);
    if (width > widest) {
      widest = width;
      line = i;
      const std::string& formLine = job.form.formLine[static_cast<size_t>(i)];
      const size_t formEnd = formLine.find_last_not_of(' ');
      typed = formEnd == std::string::npos ? 0 : static_cast<int>(formEnd + 1);
    }
  }
  return widest;
}

// What every request of the job asks the module: the layout options (the
// form's layout file first, then the command line's), the form's size and
// its widest merged line. `given` and `formName` hold what it points to.
void fillRequest(const PrintOptions& options, const JobFiles& job, TabulonPdfJob& request,
                 std::vector<const char*>& given, std::string& formName) {
  // A group's document takes as many lines as it has: its pages end at
  // their form feeds.
  const int lines = options.groupBy.empty() ? formExtent(job.form) : 0;
  int widestLine = 0, widestTyped = 0;
  const int columns = widestMergedLine(job, widestLine, widestTyped);
  // Only pointers are gathered, so the option strings, `given` and `formName` must outlive the
  // module's call. The array's address is taken after the loop because growing the vector may move
  // it.
  for (const auto* list : {&job.layoutOptions, &options.pdfOptions}) {
    for (const auto& [name, value] : *list) {
      given.push_back(name.c_str());
      given.push_back(value.c_str());
    }
  }
  formName = formFileName(options.form);
  request.abi = TABULON_PDF_MODULE_ABI;
  request.options = given.data();
  // Names and values alternate, so three options make six pointers and a count of 3.
  request.optionCount = static_cast<int>(given.size() / 2);
  request.recordLines = lines;
  request.recordColumns = columns;
  request.widestLine = widestLine;
  request.widestTyped = widestTyped;
  request.formName = formName.c_str();
  request.creator = kProgram;
  request.codePage = activeCodePage().number();
}

// The module's failure thrown, ours first.
void throwFailure(int status, const TabulonPdfJob& request, const std::exception_ptr& failure) {
  if (status == TABULON_PDF_DONE) return;
  if (failure) std::rethrow_exception(failure);
  if (status == TABULON_PDF_USAGE) throw UsageError(request.message);
  if (status == TABULON_PDF_NO_MEMORY) throw std::bad_alloc();
  throw std::runtime_error(request.message);
}

// One record's document, drawn as a PDF of its own.
struct OnePdf {
  std::string_view stream;
  std::string pdf;
  std::string title;

  static OnePdf& of(void* context) { return *static_cast<OnePdf*>(context); }
  static long long read(void* context, int, long long offset, char* buffer, size_t size) {
    const std::string_view s = of(context).stream;
    // An offset at or past the end reads as the end of the stream, which also keeps the
    // subtraction below from wrapping.
    if (offset >= static_cast<long long>(s.size())) return 0;
    const size_t n = std::min(size, s.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, s.data() + offset, n);
    return static_cast<long long>(n);
  }
  static int write(void* context, int, const unsigned char* data, size_t size) {
    of(context).pdf.append(reinterpret_cast<const char*>(data), size);
    return 1;
  }
  static int finish(void*, int, int) { return 1; }
  static const char* titleOf(void* context, int) { return of(context).title.c_str(); }
};

}  // namespace

void writeJobPdfs(TabulonPdfModuleWrite module, const PrintOptions& options, const JobFiles& job,
                  PdfDocuments& documents) {
  TabulonPdfJob request{};
  std::vector<const char*> given;
  std::string formName;
  fillRequest(options, job, request, given, formName);
  documents.title = options.dataSet + " with " + options.form;
  // The combined document takes the last number: three records with it make 4 documents and cutsOf
  // 3, without it 3 documents and cutsOf -1.
  request.documents = static_cast<int>(documents.recordCount()) + (documents.combined ? 1 : 0);
  request.cutsOf = documents.combined ? request.documents - 1 : -1;
  request.restartsOf = -1;
  if (documents.combined && documents.restarts != nullptr && !documents.restarts->empty()) {
    request.restartsOf = request.documents - 1;
    request.restartCount = static_cast<int>(documents.restarts->size());
    request.restarts = documents.restarts->data();
  }
  request.context = &documents;
  request.read = &PdfDocuments::read;
  request.write = &PdfDocuments::write;
  request.finish = &PdfDocuments::finish;
  request.title = &PdfDocuments::titleOf;
  // A record's own PDF names its record by its place in the run (a
  // group's counts its own records).
  std::vector<long long> before(static_cast<size_t>(request.documents), 0);
  // A record at position 5 has 4 before it; the combined document's entry stays 0, as do all
  // entries when the unit is not a record.
  if (std::string_view(documents.unit) == "record") {
    for (size_t d = 0; d < documents.recordCount(); ++d)
      before[d] = documents.records->positions[d] - 1;
  }
  request.recordsBefore = before.data();
  const int status = module(&request);
  // Copied before throwFailure, so the caller has these figures even when the job fails.
  documents.cutCharacters = request.cutCharacters;
  documents.cellLines = request.cellLines;
  documents.cellColumns = request.cellColumns;
  throwFailure(status, request, documents.failure);
}

std::string recordPdf(TabulonPdfModuleWrite module, const PrintOptions& options,
                      const JobFiles& job, std::string_view document, long long position) {
  TabulonPdfJob request{};
  std::vector<const char*> given;
  std::string formName;
  fillRequest(options, job, request, given, formName);
  OnePdf one;
  one.stream = document;
  one.title = options.dataSet + " with " + options.form + ", record " + std::to_string(position);
  request.documents = 1;
  request.cutsOf = -1;
  request.context = &one;
  request.read = &OnePdf::read;
  request.write = &OnePdf::write;
  request.finish = &OnePdf::finish;
  request.title = &OnePdf::titleOf;
  const long long before = position - 1;
  request.recordsBefore = &before;
  // OnePdf's callbacks keep no exception, so only the module's status and message can tell of a
  // failure.
  throwFailure(module(&request), request, nullptr);
  return std::move(one.pdf);
}

Spool::Spool() {
  if (FILE* f = std::tmpfile()) {
    // The duplicate descriptor keeps the temporary file open after fclose closes the stream's own;
    // the destructor closes it.
    fd = ::dup(::fileno(f));
    std::fclose(f);
  }
  if (fd < 0) throw FileError{"a temporary file", kErrDiskFull, std::strerror(errno)};
}

Spool::~Spool() {
  if (fd >= 0) ::close(fd);
}

}  // namespace tabulon::print
#endif
