// The page layout of tabulon-pdf: where each byte of a printer stream or a
// print file lands on a sheet. No drawing here, so the rules can be tested
// without a PDF.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::pdf {

// Lengths are in PostScript points (72 an inch).
constexpr double kPointsPerInch = 72.0;
constexpr double kColumnPitch = kPointsPerInch / 10;  // 10 characters an inch
constexpr double kLinePitch = kPointsPerInch / 6;     // 6 lines an inch
constexpr int kPageColumns = 80;
constexpr int kPageLines = 66;

enum class Paper { Letter, A4 };

struct LayoutOptions {
  Paper paper = Paper::Letter;
  int linesPerPage = kPageLines;
  // Labels: a sheet of labelColumns x labelRows cells, each taking the next
  // labelLines lines of the stream. labelColumns == 0 means plain pages.
  int labelColumns = 0;
  int labelRows = 0;
  int labelLines = 0;
  int labelWidth = 0;  // columns; 0: as many as fit at 10 an inch
  // Negative: the default (see resolveGeometry).
  double marginTop = -1, marginLeft = -1;
  double gapAcross = -1, gapDown = -1;
  double padding = -1;
};

// What the layout needs to know of the font, in units of its size.
struct FontMetrics {
  double advance = 0.6;  // width of every glyph
  double ascent = 0.9;
  double descent = 0.2;
};

struct Geometry {
  double pageWidth = 0, pageHeight = 0;
  int cellsAcross = 1, cellsDown = 1;
  int cellLines = kPageLines, cellColumns = kPageColumns;
  // The first cell's text origin (top left of its first line) and the step
  // from one cell to the next.
  double originX = 0, originY = 0;
  double stepX = 0, stepY = 0;
  double pitchX = kColumnPitch, pitchY = kLinePitch;
  double fontSize = 12;
  double baseline = 9;  // from the top of a line to its baseline
  bool wrapLongLines = true;
};

// The geometry for the options, or an error message in `error`.
Geometry resolveGeometry(const LayoutOptions& options, const FontMetrics& font, std::string& error);

struct PlacedGlyph {
  float x, y;  // the baseline origin, from the top left of the page
  uint8_t byte;
  bool bold;
};

struct Page {
  std::vector<PlacedGlyph> glyphs;  // in the order of the stream
};

// Reads a stream in pieces and hands over each page once it is complete.
//   - LF ends a line (CR LF as sent, or a lone LF), the next one starts at
//     column 1; CR alone returns to column 1 of the same line (overprint);
//   - a form feed (12) ends the page (or, on a label sheet, the label); the
//     next page begins only when something is put on it, so the form feed
//     after the last record adds no blank page, while two in a row leave one
//     blank, as on paper;
//   - a page (label) also ends after its last line;
//   - ESC E / ESC F switch bold on and off; ESC and the byte after it are
//     otherwise dropped (a command this renderer does not know);
//   - 0x1A ends the input (a print file's end marker); other bytes below 32
//     are dropped; every byte 32..255 is a character.
// A line longer than a page line goes on in the next line, as the printer
// does; on a label the characters past its width are cut (and counted).
class StreamLayout {
 public:
  StreamLayout(const Geometry& geometry, std::function<void(const Page&)> onPage);

  // False once the end marker has been read; later bytes are ignored.
  bool feed(std::string_view bytes);
  // Hands over the last page, if it has anything on it.
  void finish();

  int pages() const { return pages_; }
  int cutCharacters() const { return cut_; }
  bool usedBold() const { return usedBold_; }

 private:
  void character(uint8_t byte);
  void lineFeed();
  void makeRoom();
  void nextCell();
  void emitSheet();

  Geometry g_;
  std::function<void(const Page&)> onPage_;
  Page page_;
  int cell_ = 0, line_ = 0, column_ = 0;
  bool cellOpen_ = false;   // something is on the current cell
  bool sheetUsed_ = false;  // a cell of the current sheet was used
  bool bold_ = false;
  bool escape_ = false;
  bool ended_ = false;
  bool usedBold_ = false;
  int pages_ = 0;
  int cut_ = 0;
};

}  // namespace tabulon::pdf
