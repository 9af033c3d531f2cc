// The PDF module (tabulon-pdf-module.so): the PDF writer that tabulon-print
// opens with dlopen only when a job asks for a PDF, so that its other jobs
// load none of the drawing libraries. The one entry takes a plain struct and
// lets no C++ exception or object cross: the module carries its own copy of
// the C++ library.
#pragma once

#include <stddef.h>

extern "C" {

// The struct's layout; a module built with another refuses the job.
#define TABULON_PDF_MODULE_ABI 6
#define TABULON_PDF_MODULE_FILE "tabulon-pdf-module.so"
#define TABULON_PDF_MODULE_ENTRY "tabulon_pdf_module_write"
#define TABULON_PDF_MODULE_PREPARE "tabulon_pdf_module_prepare"

enum TabulonPdfStatus {
  TABULON_PDF_DONE = 0,
  TABULON_PDF_FAILED = 1,  // `message` says why
  TABULON_PDF_USAGE = 2,   // a wrong option or setting; `message` says which
  TABULON_PDF_NO_MEMORY = 3,
};

struct TabulonPdfJob {
  int abi;  // TABULON_PDF_MODULE_ABI
  // The layout options as given, after the settings file: `optionCount`
  // pairs of name ("--paper") and value ("" for a flag).
  const char* const* options;
  int optionCount;
  // What the form gives: the lines and columns of a record, its file name.
  int recordLines;
  int recordColumns;  // the widest line the merge can give
  int widestLine;     // which line that is (from 1), and its width as typed
  int widestTyped;
  const char* formName;
  const char* creator;
  // The code page of the streams' bytes (437, 850, ...).
  int codePage;
  // The PDFs to write, each of its own stream: 0 .. documents-1, in order.
  int documents;
  // The document whose cut characters are told (the combined one: the
  // records' own repeat it), or -1 for the sum of all.
  int cutsOf;
  // Of document `restartsOf`: the offsets in its stream, ascending, where
  // the documents begin whose own pages %p and %P count (`restartCount` of
  // them); none: the PDF's pages are counted whole.
  int restartsOf;
  int restartCount;
  const long long* restarts;
  void* context;
  // Up to `size` bytes of document `document`'s stream from `offset`: the
  // count, 0 at its end, -1 when it cannot be read. A stream is read from
  // its start again when a header or footer counts its pages.
  long long (*read)(void* context, int document, long long offset, char* buffer, size_t size);
  // Bytes of the document's PDF, in order; 0 when they could not be taken.
  int (*write)(void* context, int document, const unsigned char* data, size_t size);
  // The document is whole (`pages` 0: nothing to print, nothing written);
  // 0 when it could not be put in place.
  int (*finish)(void* context, int document, int pages);
  // The document's title.
  const char* (*title)(void* context, int document);
  // Per document (null: none), the number its first record has in the
  // run, less one: a document of one record among many names that record
  // by its own number in what it tells, not as record 1.
  const long long* recordsBefore;
  // Filled in by the module: the characters cut from the labels (with
  // --cut) and the lines and columns of a label, and why it failed.
  long long cutCharacters;
  int cellLines;
  int cellColumns;
  char message[1024];
};

// Writes the job's PDFs; a TabulonPdfStatus. A callback that returns a
// failure ends the job (TABULON_PDF_FAILED).
int tabulon_pdf_module_write(struct TabulonPdfJob* job);
typedef int (*TabulonPdfModuleWrite)(struct TabulonPdfJob* job);

// Begins, on threads of the module's own, the set-up the process's next
// job will need that the command line's layout options (`optionCount`
// pairs, as in TabulonPdfJob) decide alone: fontconfig's, and the label
// stock's database. That job takes what is done and fails, where it does,
// as it would without; called with another `abi`, or options it cannot
// read, it begins nothing. Optional, and at most once before the job.
void tabulon_pdf_module_prepare(int abi, const char* const* options, int optionCount);
typedef void (*TabulonPdfModulePrepare)(int abi, const char* const* options, int optionCount);
}
