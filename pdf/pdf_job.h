// A stream of printer lines or print-file records as one PDF: the call
// tabulon-pdf makes, and tabulon-print with --pdf.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/barcode.h"
#include "pdf/page_layout.h"
#include "pdf/pdf_render.h"

namespace tabulon::pdf {

struct PdfJob {
  Geometry geometry;  // from resolveGeometry
  DocumentInfo info;
  // A line above and below the grid of each page; %p is the page's number,
  // %P the number of pages, %% a percent sign. UTF-8, or else the code page's.
  std::string header, footer;
  // The codes of the geometry's code areas (in order), the printer's dots
  // an inch they are made for, and the images of its image areas.
  std::vector<CodeSpec> codes;
  int dpi = 600;
  std::vector<std::shared_ptr<const EncodedImage>> images;
  // Where in the stream the documents begin whose own pages %p and %P
  // count (offsets, ascending); empty: the stream's pages are counted whole.
  std::vector<long long> restarts;
  // The run's records before the stream's first, for what it tells of a
  // record: a PDF of one record among many names it by its place in the run.
  long long recordsBefore = 0;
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

// A stream that may be UTF-8 (a print file written with --utf8) taken back
// to the code page's bytes. Undecided until its first byte from 128 on: it is UTF-8
// when the bytes from there to the end of that piece hold only whole UTF-8
// sequences (one cut short by the piece's end counts); from then on each
// sequence is its code page byte ('?' where there is none) and a byte
// that is no UTF-8 is taken as it is.
class Utf8Input {
 public:
  explicit Utf8Input(const CodePage& page = codePage437()) : page_(&page) {}
  // Appends the piece's bytes, as the code page's, to `out`.
  void convert(std::string_view bytes, std::string& out);
  bool isUtf8() const { return state_ == State::Utf8; }

 private:
  enum class State { Undecided, Utf8, Bytes };
  const CodePage* page_;
  State state_ = State::Undecided;
  std::string pending_;  // a sequence cut by the piece's end
};

// The widest line of the records of a stream, as the layout counts its
// columns: for the fit of labels.
class LineMeter {
 public:
  explicit LineMeter(int recordLines) : recordLines_(recordLines) {}
  void feed(std::string_view bytes);
  int widest() const { return widest_; }
  int widestLine() const { return widestLine_; }      // in its record, from 1
  int widestRecord() const { return widestRecord_; }  // from 1

 private:
  int recordLines_;
  int column_ = 0, line_ = 1, record_ = 1;
  int widest_ = 0, widestLine_ = 0, widestRecord_ = 0;
  bool escape_ = false;
};

// The header or footer of page `page` of `pages`; bytes that are no UTF-8
// are read as `codePage`'s.
std::string pageText(std::string_view pattern, int page, int pages,
                     const CodePage& codePage = codePage437());

}  // namespace tabulon::pdf
