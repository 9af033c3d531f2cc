// The command line of tabulon-print: its options, checked against each
// other, and its help text.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/print/print_output.h"
#ifdef TABULON_WITH_PDF
#include "pdf/pdf_options.h"
#endif

namespace tabulon::print {

struct PrintOptions {
  std::string dataSet;
  std::string form;
  Target target = Target::StandardOutput;
  std::string outputPath;
  bool printer = false;
  bool emphasized = false;
  bool formFeed = false;
  bool utf8 = false;
  bool check = false;
  std::vector<std::string> where;
  bool pdf = false;
#ifdef TABULON_WITH_PDF
  pdf::PdfSettings pdfSettings;  // checked here, applied again by the module
  std::vector<std::pair<std::string, std::string>> pdfOptions;  // as given, in order
  bool pdfOptionGiven = false;
#endif
  std::string mail;                 // --mail MAILFORM
  std::string attachPdf;            // --attach-pdf PATTERN
  std::vector<std::string> attach;  // --attach PATTERN, each
  std::string split;                // --split PATTERN
  std::string each;                 // --each COMMAND
  bool keepGoing = false;
  bool dryRun = false;
  long long limit = -1;      // --limit N, or -1 for all
  long long fromRecord = 1;  // --from-record K: the index entry to begin at
  // --group-by FIELD: a document per group of consecutive records with the
  // same value of FIELD.
  std::string groupBy;
  std::string detail;        // --detail LINE[-LINE] as given
  long long detailRoom = 0;  // --detail-room N, or 0 for all on one page
  std::string continued;     // --continued TEXT as given (UTF-8)
  // --page-numbers: %p and %P of a --pdf header or footer count the pages
  // of each group's document (document, the default with --group-by) or of
  // the file.
  bool pagesByDocument = false;
};

// What the command line asks for; --help and --version are answered by the
// caller.
PrintOptions parseArguments(const tools::CommandLine& line);

}  // namespace tabulon::print
