// A stream of printer lines or print-file records as one PDF: the call
// tabulon-pdf makes, and tabulon-print with --pdf.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "pdf/page_layout.h"
#include "pdf/pdf_render.h"

namespace tabulon::pdf {

struct PdfJob {
  Geometry geometry;  // from resolveGeometry
  DocumentInfo info;
  // A line above and below the grid of each page; %p is the page's number,
  // %P the number of pages, %% a percent sign. UTF-8, or else code page 437.
  std::string header, footer;
};

// Hands the stream's bytes to `sink` in order, from the start. Called a
// second time when a header or footer counts the pages (%P).
using StreamSource = std::function<void(const std::function<void(std::string_view)>& sink)>;

struct PdfResult {
  int pages = 0;  // 0: nothing to print, and nothing was written
  long long cutCharacters = 0;
  int missingGlyphs = 0;
  bool usedBold = false;
};

// Lays the stream out and writes its PDF through `write`, page by page;
// `onPage` (when given) hears of each page written. Throws RenderError.
PdfResult writePdf(const Fonts& fonts, const PdfJob& job, const StreamSource& source,
                   const WriteBytes& write, const std::function<void(int)>& onPage = {});

// The alignment sheet of the job's geometry.
void writeAlignmentTest(const Fonts& fonts, const PdfJob& job, const WriteBytes& write);

// The header or footer of page `page` of `pages`.
std::string pageText(std::string_view pattern, int page, int pages);

}  // namespace tabulon::pdf
