#include "pdf/page_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "pdf/label_stock.h"

namespace tabulon::pdf {

namespace {

constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kEscape = 27;
// A place of the grid keeps this many glyphs (bold by overprint, a
// character struck over another); more add nothing to see.
constexpr uint8_t kMostOverprints = 4;

// Positive, or the default.
double orDefault(double value, double fallback) {
  return value >= 0 ? value : fallback;
}

int floorOf(double value) {
  return static_cast<int>(std::floor(value + 1e-9));
}

bool visible(uint8_t byte) {
  return byte != ' ' && byte != 255;
}

// The plain page: the 80-column grid of the continuous paper, centred, and
// scaled down where it would come closer to the edge than the margin.
void pageGeometry(const LayoutOptions& o, Geometry& g, double& scale, std::string& error) {
  const int fit = floorOf(g.pageHeight / kLinePitch);
  const int lines = o.linesPerPage > 0 ? o.linesPerPage : std::min(kPageLines, fit);
  if (lines < 1 || lines > fit) {
    error = "--lines-per-page must be 1 to " + std::to_string(fit) +
            " (the lines of 1/6 inch that fit the paper)";
    return;
  }
  if (o.startLabel != 1) {
    error = "--start-label is for label sheets (give --labels)";
    return;
  }
  const int rows = lines + (o.headerLine ? 1 : 0) + (o.footerLine ? 1 : 0);
  if (o.margin > 0) {
    const double roomX = g.pageWidth - 2 * o.margin, roomY = g.pageHeight - 2 * o.margin;
    if (roomX <= 0 || roomY <= 0) {
      error = "the margins leave nothing of the paper";
      return;
    }
    scale = std::min({1.0, roomX / (kPageColumns * kColumnPitch), roomY / (rows * kLinePitch)});
  } else {
    // No margin still keeps the header and footer on the paper, with half
    // a line above and below for the font's ascent and descent.
    const int room = rows > lines ? rows + 1 : rows;
    scale = std::min(
        {1.0, g.pageWidth / (kPageColumns * kColumnPitch), g.pageHeight / (room * kLinePitch)});
  }
  Cell c;
  c.width = kPageColumns * kColumnPitch * scale;
  c.height = lines * kLinePitch * scale;
  c.x = c.textX = (g.pageWidth - c.width) / 2;
  c.y = c.textY =
      (g.pageHeight - rows * kLinePitch * scale) / 2 + (o.headerLine ? kLinePitch * scale : 0);
  g.cells = {c};
  g.cellLines = lines;
  g.cellColumns = kPageColumns;
  g.duplex = o.duplex;
}

// The label outlines of a sheet, across then down, and the space kept clear
// inside each.
bool labelCells(const LayoutOptions& o, Geometry& g, double& pad, std::string& error) {
  if (o.stock != nullptr) {
    const LabelStock& s = *o.stock;
    if (s.shape != "rectangle") {
      error = s.name() + " is a " + s.shape + " label: only rectangular labels can be printed";
      return false;
    }
    g.pageWidth = s.paperWidth;
    g.pageHeight = s.paperHeight;
    for (const LabelLayout& l : s.layouts) {
      for (int y = 0; y < l.ny; ++y) {
        for (int x = 0; x < l.nx; ++x) {
          Cell c;
          c.x = l.x0 + x * l.dx;
          c.y = l.y0 + y * l.dy;
          c.width = s.width;
          c.height = s.height;
          c.round = s.round;
          g.cells.push_back(c);
        }
      }
    }
    // Blocks of labels read as one sheet: by rows, then by columns.
    std::stable_sort(g.cells.begin(), g.cells.end(), [](const Cell& a, const Cell& b) {
      return a.y + 0.01 < b.y || (std::abs(a.y - b.y) <= 0.01 && a.x < b.x);
    });
    // Stock printed flush with the paper's edge names no margin: the text
    // keeps the usual padding from the label's edge all the same.
    pad = o.padding >= 0 ? o.padding : s.margin > 0 ? s.margin : kLabelPadding;
    return true;
  }
  if (o.labelColumns < 1 || o.labelRows < 1) {
    error = "--labels needs COLUMNSxROWS (such as 3x10) or a product name";
    return false;
  }
  // Defaults of the common 3 x 10 address sheet on letter paper, which
  // suit other sheets well enough: half an inch above and below, 3/16 of
  // an inch left and right, 1/8 of an inch between the columns.
  const double top = orDefault(o.marginTop, 0.5 * kPointsPerInch);
  const double left = orDefault(o.marginLeft, 0.1875 * kPointsPerInch);
  const double gapAcross = orDefault(o.gapAcross, 0.125 * kPointsPerInch);
  const double gapDown = orDefault(o.gapDown, 0);
  pad = orDefault(o.padding, kLabelPadding);
  const double width = (g.pageWidth - 2 * left - (o.labelColumns - 1) * gapAcross) / o.labelColumns;
  const double height = (g.pageHeight - 2 * top - (o.labelRows - 1) * gapDown) / o.labelRows;
  if (width - 2 * pad <= 0 || height - 2 * pad <= 0) {
    error = "the labels do not fit the sheet with these margins, gaps and padding";
    return false;
  }
  for (int y = 0; y < o.labelRows; ++y) {
    for (int x = 0; x < o.labelColumns; ++x) {
      Cell c;
      c.x = left + x * (width + gapAcross);
      c.y = top + y * (height + gapDown);
      c.width = width;
      c.height = height;
      g.cells.push_back(c);
    }
  }
  return true;
}

// A label sheet: the printer's grid, set smaller where the record's lines
// (or columns) would not fit the label at 6 lines and 10 characters an inch.
void labelGeometry(const LayoutOptions& o, Geometry& g, double& scale, std::string& error) {
  if (o.headerLine || o.footerLine) {
    error = "--header and --footer are for pages, not label sheets";
    return;
  }
  if (o.duplex) {
    error = "--duplex is for pages, not label sheets";
    return;
  }
  double pad = 0;
  if (!labelCells(o, g, pad, error)) return;
  const Cell& first = g.cells.front();
  const double innerWidth = first.width - 2 * pad, innerHeight = first.height - 2 * pad;
  if (innerWidth <= 0 || innerHeight <= 0) {
    error = "the labels have no room for text inside their margin";
    return;
  }
  const int lines =
      o.recordLines > 0 ? o.recordLines : std::max(1, floorOf(innerHeight / kLinePitch));
  const int columns = o.labelWidth > 0 ? o.labelWidth : o.recordColumns;
  scale = std::min(1.0, innerHeight / (lines * kLinePitch));
  if (columns > 0) scale = std::min(scale, innerWidth / (columns * kColumnPitch));
  if (scale < kSmallestScale - 1e-9) {
    const int holdsLines = floorOf(innerHeight / (kLinePitch * kSmallestScale));
    const int holdsColumns = floorOf(innerWidth / (kColumnPitch * kSmallestScale));
    if (!o.cut) {
      g.tooBig = true;
      const std::string form = o.formName.empty() ? "the record" : "the form " + o.formName;
      if (columns > 0) {
        error = "the label holds " + std::to_string(holdsLines) + " lines of " +
                std::to_string(holdsColumns) + " characters; " + form + " has " +
                std::to_string(lines) + " lines of " + std::to_string(columns);
        if (o.widestLine > 0 && columns > holdsColumns) {
          error += " (line " + std::to_string(o.widestLine) + o.widestWhere + " can be " +
                   std::to_string(columns) + " characters wide";
          if (o.widestTyped > 0 && o.widestTyped != columns)
            error += ", " + std::to_string(o.widestTyped) + " as typed";
          error += ")";
        }
      } else {
        error = "the label holds " + std::to_string(holdsLines) + " lines; " + form + " has " +
                std::to_string(lines);
      }
      error += ": give --cut to print it at half size and cut what does not fit";
      return;
    }
    scale = kSmallestScale;
  }
  if (o.startLabel < 1 || o.startLabel > static_cast<int>(g.cells.size())) {
    error =
        "--start-label must be 1 to " + std::to_string(g.cells.size()) + " (the labels of a sheet)";
    return;
  }
  g.cellColumns = o.labelWidth > 0 ? o.labelWidth : floorOf(innerWidth / (kColumnPitch * scale));
  if (!o.cut) g.cellColumns = std::max(g.cellColumns, columns);
  if (g.cellColumns < 1) {
    error = "the labels are too narrow for a character";
    return;
  }
  g.labels = true;
  g.firstCell = o.startLabel - 1;
  g.cellLines = o.cut ? std::min(lines, floorOf(innerHeight / (kLinePitch * scale))) : lines;
  g.wrapLongLines = false;
  g.cutLongRecords = o.recordLines == 0 || o.cut;
  // Left-aligned as an address is, centred from top to bottom.
  for (Cell& c : g.cells) {
    c.textX = c.x + pad;
    c.textY = c.y + pad + std::max(0.0, innerHeight - g.cellLines * kLinePitch * scale) / 2;
  }
}

}  // namespace

Geometry resolveGeometry(const LayoutOptions& o, const FontMetrics& font, std::string& error) {
  Geometry g;
  g.pageWidth = o.paperWidth;
  g.pageHeight = o.paperHeight;
  g.recordLines = o.recordLines;
  g.codeAreas = o.codeAreas;
  g.imageAreas = o.imageAreas;
  double scale = 1;
  if (o.stock == nullptr && o.labelColumns == 0) {
    pageGeometry(o, g, scale, error);
  } else {
    labelGeometry(o, g, scale, error);
  }
  if (!error.empty()) return g;
  g.pitchX = kColumnPitch * scale;
  g.pitchY = kLinePitch * scale;
  g.fontSize = g.pitchX / font.advance;
  // The font's full height centred on the line, so that box lines of
  // successive lines meet (they reach from the descent to the ascent).
  g.baseline =
      (g.pitchY - (font.ascent + font.descent) * g.fontSize) / 2 + font.ascent * g.fontSize;
  return g;
}

StreamLayout::StreamLayout(const Geometry& geometry, std::function<void(const Page&)> onPage)
    : g_(geometry), onPage_(std::move(onPage)) {
  marks_.assign(
      g_.cells.size() * static_cast<size_t>(g_.cellLines) * static_cast<size_t>(g_.cellColumns), 0);
  cell_ = g_.firstCell;
  codeText_.resize(g_.codeAreas.size());
  codePending_.assign(g_.codeAreas.size(), 0);
  for (size_t k = 0; k < g_.codeAreas.size(); ++k) {
    const GridArea& a = g_.codeAreas[k];
    codeText_[k].assign(static_cast<size_t>(a.height),
                        std::string(static_cast<size_t>(a.width), ' '));
  }
}

void StreamLayout::feed(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* const end = p + bytes.size();
  while (p < end) {
    const uint8_t b = *p;
    if (escape_) {
      escape_ = false;
      if (b == 'E') bold_ = true;
      if (b == 'F') bold_ = false;
      ++p;
    } else if (b < 32) {
      control(b);
      ++p;
    } else if (cellOpen_ && !recordStart_ && !pendingBreak_ && line_ < g_.cellLines &&
               column_ < g_.cellColumns && g_.codeAreas.empty()) {
      p = run(p, end);
    } else {
      character(b);
      ++p;
    }
  }
}

// The characters from `p` on the line in hand, as character() places them
// where nothing but the place changes from one to the next: the cell is
// open, the record begun, no code area. Up to the first control byte or
// the line's last column; where it stopped.
const uint8_t* StreamLayout::run(const uint8_t* p, const uint8_t* end) {
  const Cell& c = g_.cells[static_cast<size_t>(cell_)];
  const auto y = static_cast<float>(c.textY + line_ * g_.pitchY + g_.baseline);
  uint8_t* marks = &marks_[(static_cast<size_t>(cell_) * static_cast<size_t>(g_.cellLines) +
                            static_cast<size_t>(line_)) *
                           static_cast<size_t>(g_.cellColumns)];
  const int columns = g_.cellColumns;
  for (; p < end && *p >= 32 && column_ < columns; ++p, ++column_) {
    const uint8_t byte = *p;
    if (!visible(byte) || marks[column_] >= kMostOverprints) continue;
    ++marks[column_];
    page_.glyphs.push_back({static_cast<float>(c.textX + column_ * g_.pitchX), y, byte, bold_});
    usedBold_ = usedBold_ || bold_;
  }
  return p;
}

void StreamLayout::control(uint8_t byte) {
  switch (byte) {
    case kLineFeed:
      lineFeed();
      break;
    case kCarriageReturn:
      column_ = 0;
      break;
    case kFormFeed:
      // Ends this cell whether or not anything is on it: a form feed on
      // an empty page is an empty page.
      flushCodes(true);
      sawFormFeed_ = true;
      lineInRecord_ = 0;
      sheetUsed_ = true;
      pendingBreak_ = false;
      recordStart_ = true;
      recordLine_ = 0;
      nextCell();
      break;
    case kEscape:
      escape_ = true;
      break;
    default:
      break;
  }
}

void StreamLayout::finish() {
  flushCodes(true);
  if (g_.labels && g_.recordLines == 0 && !sawFormFeed_ && record_ > 0) {
    throw PdfRefusal(
        "nothing ends the records: give --form or --record-lines (the lines of a record), or end "
        "each record with a form feed");
  }
  if (cellOpen_) sheetUsed_ = true;
  if (sheetUsed_) emitSheet();
}

bool StreamLayout::makeRoom() {
  if (pendingBreak_ || line_ >= g_.cellLines) {
    if (!pendingBreak_ && g_.cutLongRecords) return false;
    pendingBreak_ = false;
    sheetUsed_ = true;
    nextCell();
  }
  return true;
}

void StreamLayout::openCell() {
  if (!cellOpen_) {
    // The images of the page or label, once something is put on it.
    const Cell& c = g_.cells[static_cast<size_t>(cell_)];
    for (size_t k = 0; k < g_.imageAreas.size(); ++k) {
      const LayoutOptions::ImageArea& im = g_.imageAreas[k];
      if (im.firstPageOnly && pages_ > 0) continue;
      page_.images.push_back({static_cast<int>(k), c.textX + (im.area.column - 1) * g_.pitchX,
                              c.textY + (im.area.line - 1) * g_.pitchY, im.area.width * g_.pitchX,
                              im.area.height * g_.pitchY});
    }
  }
  if (recordStart_) {
    recordStart_ = false;
    ++record_;
    anchorCell_ = cell_;
    anchorLine_ = line_;
    // A record that would begin on the back of a sheet begins on the next.
    if (g_.duplex && !cellOpen_ && pages_ % 2 == 1) {
      Page blank;
      blank.padding = true;
      onPage_(blank);
      ++pages_;
    }
  }
  cellOpen_ = true;
}

// A byte in a code area of the record goes to the area's text.
bool StreamLayout::inCodeArea(uint8_t byte) {
  for (size_t k = 0; k < g_.codeAreas.size(); ++k) {
    const GridArea& a = g_.codeAreas[k];
    const int line = lineInRecord_ - (a.line - 1), column = column_ - (a.column - 1);
    if (line < 0 || line >= a.height || column < 0 || column >= a.width) continue;
    if (!makeRoom()) return false;
    openCell();
    codeText_[k][static_cast<size_t>(line)][static_cast<size_t>(column)] = static_cast<char>(byte);
    codePending_[k] = 1;
    ++column_;
    return true;
  }
  return false;
}

// The code areas whose lines are all read (or every one, at a record's
// end) go on the page with their text.
void StreamLayout::flushCodes(bool all) {
  for (size_t k = 0; k < g_.codeAreas.size(); ++k) {
    const GridArea& a = g_.codeAreas[k];
    if (!codePending_[k] || (!all && lineInRecord_ < a.line - 1 + a.height)) continue;
    codePending_[k] = 0;
    std::string text;
    size_t kept = 0;  // the text without its empty last lines
    for (size_t n = 0; n < codeText_[k].size(); ++n) {
      std::string& line = codeText_[k][n];
      if (n > 0) text += '\n';
      const size_t b = line.find_first_not_of(' ');
      if (b != std::string::npos) {
        text.append(line, b, line.find_last_not_of(' ') - b + 1);
        kept = text.size();
      }
      line.assign(line.size(), ' ');
    }
    text.resize(kept);
    if (text.empty()) continue;
    const Cell& c = g_.cells[static_cast<size_t>(anchorCell_)];
    page_.codes.push_back({static_cast<int>(k), record_, anchorCell_,
                           c.textX + (a.column - 1) * g_.pitchX,
                           c.textY + (anchorLine_ + a.line - 1) * g_.pitchY, a.width * g_.pitchX,
                           a.height * g_.pitchY, std::move(text)});
  }
}

void StreamLayout::character(uint8_t byte) {
  if (!g_.codeAreas.empty() && inCodeArea(byte)) return;
  if (!makeRoom()) {
    if (visible(byte)) ++cut_;
    return;
  }
  if (column_ >= g_.cellColumns) {
    if (!g_.wrapLongLines) {
      if (visible(byte)) ++cut_;
      return;
    }
    newLine();
    makeRoom();
  }
  openCell();
  if (visible(byte)) {
    uint8_t& marks = marks_[(static_cast<size_t>(cell_) * static_cast<size_t>(g_.cellLines) +
                             static_cast<size_t>(line_)) *
                                static_cast<size_t>(g_.cellColumns) +
                            static_cast<size_t>(column_)];
    if (marks < kMostOverprints) {
      ++marks;
      const Cell& c = g_.cells[static_cast<size_t>(cell_)];
      const double x = c.textX + column_ * g_.pitchX;
      const double y = c.textY + line_ * g_.pitchY + g_.baseline;
      page_.glyphs.push_back({static_cast<float>(x), static_cast<float>(y), byte, bold_});
      usedBold_ = usedBold_ || bold_;
    }
  }
  ++column_;
}

void StreamLayout::newLine() {
  ++line_;
  column_ = 0;
}

void StreamLayout::lineFeed() {
  if (makeRoom()) {
    openCell();
    ++line_;
  }
  column_ = 0;
  ++lineInRecord_;
  if (!g_.codeAreas.empty()) flushCodes(false);
  if (g_.recordLines > 0 && ++recordLine_ == g_.recordLines) endRecord();
}

void StreamLayout::endRecord() {
  flushCodes(true);
  lineInRecord_ = 0;
  recordLine_ = 0;
  recordStart_ = true;
  if (cellOpen_) pendingBreak_ = true;
}

void StreamLayout::nextCell() {
  line_ = 0;
  column_ = 0;
  cellOpen_ = false;
  if (++cell_ == static_cast<int>(g_.cells.size())) emitSheet();
}

void StreamLayout::emitSheet() {
  const bool blank = page_.glyphs.empty() && page_.codes.empty() && page_.images.empty();
  blankPages_ = blank ? blankPages_ + 1 : 0;
  if (blankPages_ > kMostBlankPages) {
    throw PdfRefusal(
        "more than " + std::to_string(kMostBlankPages) + " blank pages in a row (from page " +
        std::to_string(pages_ + 1 - kMostBlankPages) + "): form feeds with nothing between them");
  }
  onPage_(page_);
  ++pages_;
  page_.glyphs.clear();
  page_.codes.clear();
  page_.images.clear();
  std::fill(marks_.begin(), marks_.end(), 0);
  cell_ = 0;
  sheetUsed_ = false;
}

}  // namespace tabulon::pdf
