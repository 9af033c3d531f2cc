// The page layout of tabulon-pdf: where each byte of a printer stream or a
// print file lands on a sheet. No drawing here, so the rules can be tested
// without a PDF.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::pdf {

struct LabelStock;

// A job refused as it stands: its records do not fit, or a value cannot be
// drawn (exit status 1).
struct PdfRefusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A rectangle of a record's grid: LINE and COL from 1, WIDTH columns by
// HEIGHT lines.
struct GridArea {
  int line = 1, column = 1, width = 1, height = 1;
};

// Lengths are in PostScript points (72 an inch).
constexpr double kPointsPerInch = 72.0;
constexpr double kColumnPitch = kPointsPerInch / 10;  // 10 characters an inch
constexpr double kLinePitch = kPointsPerInch / 6;     // 6 lines an inch
constexpr int kPageColumns = 80;
constexpr int kPageLines = 66;
constexpr double kLetterWidth = 8.5 * kPointsPerInch, kLetterHeight = 11 * kPointsPerInch;
constexpr double kA4Width = 210 / 25.4 * kPointsPerInch, kA4Height = 297 / 25.4 * kPointsPerInch;
// Text set smaller to fit a label stays at least half the printer's size
// (a 6 pt font), which still reads.
constexpr double kSmallestScale = 0.5;
// What an office printer can reach: a quarter inch from every edge.
constexpr double kPrintableMargin = 0.25 * kPointsPerInch;
// Text kept clear of a label's edge where the stock names no margin.
constexpr double kLabelPadding = 0.0625 * kPointsPerInch;
// Blank pages in a row beyond which a stream is refused: form feeds alone
// would otherwise make pages without end.
constexpr int kMostBlankPages = 100;

struct LayoutOptions {
  double paperWidth = kLetterWidth, paperHeight = kLetterHeight;
  int linesPerPage = 0;  // 0: 66, or what fits a shorter paper
  // Plain pages keep this far from the paper's edge, the grid scaled down
  // where it would not fit; 0 gives the grid at its exact size.
  double margin = kPrintableMargin;
  // A line above and below the grid for a page header and footer.
  bool headerLine = false, footerLine = false;

  // Labels from the database (the paper is then the stock's) ...
  const LabelStock* stock = nullptr;
  // ... or measured: a sheet of labelColumns x labelRows cells.
  // Neither: plain pages.
  int labelColumns = 0;
  int labelRows = 0;
  int labelWidth = 0;  // columns; 0: as many as fit
  // Negative: the default (see resolveGeometry).
  double marginTop = -1, marginLeft = -1;
  double gapAcross = -1, gapDown = -1;
  double padding = -1;

  // The lines of a record (the form's); 0 when records end at form feeds
  // only. recordColumns, when known, is the form's widest line.
  int recordLines = 0;
  int recordColumns = 0;
  // Where the widest line is (from 1) and its width as typed, for the
  // message when it does not fit; `widestWhere` says what the line is of
  // when no form gives the lines ("of record 4").
  int widestLine = 0, widestTyped = 0;
  std::string widestWhere;
  std::string formName;  // for the message when a form does not fit
  // Set what does not fit at half size anyway, and cut it (reported).
  bool cut = false;
  // Areas of a record drawn as codes rather than text (in order), and areas
  // of every page or label given to an image.
  std::vector<GridArea> codeAreas;
  struct ImageArea {
    GridArea area;
    bool firstPageOnly = false;
  };
  std::vector<ImageArea> imageAreas;

  int startLabel = 1;   // the first sheet's first cell, 1-based
  bool duplex = false;  // every record starts on a front side
};

// What the layout needs to know of the font, in units of its size.
struct FontMetrics {
  double advance = 0.6;  // width of every glyph
  double ascent = 0.9;
  double descent = 0.2;
};

// A label (or, on plain pages, the grid): its outline and where its text
// begins (the top left of its first line).
struct Cell {
  double x = 0, y = 0, width = 0, height = 0, round = 0;
  double textX = 0, textY = 0;
};

struct Geometry {
  double pageWidth = 0, pageHeight = 0;
  bool labels = false;
  std::vector<Cell> cells;  // across, then down
  int firstCell = 0;        // on the first sheet
  int cellLines = kPageLines, cellColumns = kPageColumns;
  double pitchX = kColumnPitch, pitchY = kLinePitch;
  double fontSize = 12;
  double baseline = 9;  // from the top of a line to its baseline
  bool wrapLongLines = true;
  int recordLines = 0;
  // Lines past a label's last are cut, not carried to the next label:
  // records end at form feeds only.
  bool cutLongRecords = false;
  bool duplex = false;
  // The records do not fit the label even set small: a refusal of the
  // job, not of its options (the error says what fits).
  bool tooBig = false;
  std::vector<GridArea> codeAreas;
  std::vector<LayoutOptions::ImageArea> imageAreas;
};

// The geometry for the options, or an error message in `error`.
Geometry resolveGeometry(const LayoutOptions& options, const FontMetrics& font, std::string& error);

struct PlacedGlyph {
  float x, y;  // the baseline origin, from the top left of the page
  uint8_t byte;
  bool bold;
};

// The text of a code area of one record, and where it goes on the page (in
// points from the page's top left).
struct PlacedCode {
  int area = 0;    // index into Geometry::codeAreas
  int record = 0;  // the record's number in the stream, from 1
  int cell = 0;    // its label on the sheet, from 0
  double x = 0, y = 0, width = 0, height = 0;
  std::string text;  // the stream's bytes: the lines trimmed, joined by LF
};

struct PlacedImage {
  int image = 0;  // index into Geometry::imageAreas
  double x = 0, y = 0, width = 0, height = 0;
};

struct Page {
  std::vector<PlacedGlyph> glyphs;  // in the order of the stream
  std::vector<PlacedCode> codes;
  std::vector<PlacedImage> images;
  bool padding = false;  // the blank back of a duplex sheet
};

// Reads a stream in pieces and hands over each page once it is complete.
//   - LF ends a line (CR LF as sent, or a lone LF), the next one starts at
//     column 1; CR alone returns to column 1 of the same line (overprint);
//   - a form feed (12) ends the page (or, on a label sheet, the label) and
//     the record; the next page begins only when something is put on it, so
//     the form feed after the last record adds no blank page, while two in a
//     row leave one blank, as on paper;
//   - a page (label) also ends after its last line, and a record after its
//     recordLines lines: the next one starts a page (label) of its own;
//   - ESC E / ESC F switch bold on and off; ESC and the byte after it are
//     otherwise dropped (a command this renderer does not know);
//   - 0x1A, a print file's end marker as its last byte, ends nothing
//     elsewhere: it is dropped as the other bytes below 32 are (a value
//     holding one must not lose the records after it); every byte 32..255
//     is a character.
// A line longer than a page line goes on in the next line, as the printer
// does; on a label the characters past its width are cut (and counted).
// A place overprinted many times keeps only its first few glyphs, so that
// memory stays bounded whatever the input. The characters in a code area
// go to the record's PlacedCode, not to the glyphs. More than
// kMostBlankPages blank pages in a row, or label records that nothing
// delimits (no record lines, no form feed), are refused with PdfRefusal.
class StreamLayout {
 public:
  StreamLayout(const Geometry& geometry, std::function<void(const Page&)> onPage);

  void feed(std::string_view bytes);
  // Hands over the last page, if it has anything on it.
  void finish();

  int pages() const { return pages_; }
  long long cutCharacters() const { return cut_; }
  bool usedBold() const { return usedBold_; }

 private:
  void character(uint8_t byte);
  const uint8_t* run(const uint8_t* p, const uint8_t* end);
  void control(uint8_t byte);
  void lineFeed();
  void newLine();
  bool makeRoom();
  void endRecord();
  void openCell();
  void nextCell();
  void emitSheet();
  bool inCodeArea(uint8_t byte);
  void flushCodes(bool all);

  Geometry g_;
  std::function<void(const Page&)> onPage_;
  Page page_;
  std::vector<uint8_t> marks_;  // glyphs at each place of the sheet
  int cell_ = 0, line_ = 0, column_ = 0;
  int recordLine_ = 0;
  bool cellOpen_ = false;      // something is on the current cell
  bool sheetUsed_ = false;     // a cell of the current sheet was used
  bool pendingBreak_ = false;  // a record ended: the next starts a cell
  bool recordStart_ = true;    // nothing of the current record is placed yet
  bool bold_ = false;
  bool escape_ = false;
  bool usedBold_ = false;
  int pages_ = 0;
  long long cut_ = 0;
  int blankPages_ = 0;  // in a row, just before the sheet in hand
  bool sawFormFeed_ = false;
  // The record in hand: its number, its line, where its first line lies.
  int record_ = 0, lineInRecord_ = 0;
  int anchorCell_ = 0, anchorLine_ = 0;
  // Each code area's lines (its width in columns each) and whether any
  // byte was put there; flushed to the page once the area's lines pass.
  std::vector<std::vector<std::string>> codeText_;
  std::vector<char> codePending_;
};

}  // namespace tabulon::pdf
