#include "pdf/page_layout.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tabulon::pdf {

namespace {

constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kEndOfFile = 0x1A;
constexpr uint8_t kEscape = 27;

// US letter and ISO A4, in points.
void paperSize(Paper paper, double& width, double& height) {
  if (paper == Paper::A4) {
    width = 210 / 25.4 * kPointsPerInch;
    height = 297 / 25.4 * kPointsPerInch;
  } else {
    width = 8.5 * kPointsPerInch;
    height = 11 * kPointsPerInch;
  }
}

// Positive, or the default.
double orDefault(double value, double fallback) {
  return value >= 0 ? value : fallback;
}

}  // namespace

Geometry resolveGeometry(const LayoutOptions& o, const FontMetrics& font, std::string& error) {
  Geometry g;
  paperSize(o.paper, g.pageWidth, g.pageHeight);
  double scale = 1;
  if (o.labelColumns == 0) {
    const int fit = static_cast<int>(std::floor(g.pageHeight / kLinePitch + 1e-9));
    if (o.linesPerPage < 1 || o.linesPerPage > fit) {
      error = "--lines-per-page must be 1 to " + std::to_string(fit) +
              " (the lines of 1/6 inch that fit the paper)";
      return g;
    }
    g.cellLines = o.linesPerPage;
    g.cellColumns = kPageColumns;
    // The grid of the continuous paper, centred on the sheet.
    g.originX = (g.pageWidth - kPageColumns * kColumnPitch) / 2;
    g.originY = (g.pageHeight - g.cellLines * kLinePitch) / 2;
  } else {
    if (o.labelColumns < 1 || o.labelRows < 1 || o.labelLines < 1) {
      error = "--labels needs COLUMNSxROWS and --label-lines a number of lines, all at least 1";
      return g;
    }
    // Defaults of the common 3 x 10 address sheet on letter paper, which
    // suit other sheets well enough: half an inch above and below, 3/16 of
    // an inch left and right, 1/8 of an inch between the columns.
    const double top = orDefault(o.marginTop, 0.5 * kPointsPerInch);
    const double left = orDefault(o.marginLeft, 0.1875 * kPointsPerInch);
    const double gapAcross = orDefault(o.gapAcross, 0.125 * kPointsPerInch);
    const double gapDown = orDefault(o.gapDown, 0);
    const double pad = orDefault(o.padding, 0.0625 * kPointsPerInch);
    const double cellWidth =
        (g.pageWidth - 2 * left - (o.labelColumns - 1) * gapAcross) / o.labelColumns;
    const double cellHeight = (g.pageHeight - 2 * top - (o.labelRows - 1) * gapDown) / o.labelRows;
    const double innerWidth = cellWidth - 2 * pad;
    const double innerHeight = cellHeight - 2 * pad;
    if (innerWidth <= 0 || innerHeight <= 0) {
      error = "the labels do not fit the sheet with these margins, gaps and padding";
      return g;
    }
    // The text is the printer's grid, made smaller when the label's lines
    // (or its given width) would not fit at 6 lines and 10 characters an inch.
    scale = std::min(1.0, innerHeight / (o.labelLines * kLinePitch));
    if (o.labelWidth > 0) {
      scale = std::min(scale, innerWidth / (o.labelWidth * kColumnPitch));
      g.cellColumns = o.labelWidth;
    } else {
      g.cellColumns = static_cast<int>(std::floor(innerWidth / (kColumnPitch * scale) + 1e-9));
      if (g.cellColumns < 1) {
        error = "the labels are too narrow for a character";
        return g;
      }
    }
    g.cellsAcross = o.labelColumns;
    g.cellsDown = o.labelRows;
    g.cellLines = o.labelLines;
    g.stepX = cellWidth + gapAcross;
    g.stepY = cellHeight + gapDown;
    // Left-aligned as an address is, centred from top to bottom.
    g.originX = left + pad;
    g.originY = top + pad + (innerHeight - o.labelLines * kLinePitch * scale) / 2;
    g.wrapLongLines = false;
  }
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
    : g_(geometry), onPage_(std::move(onPage)) {}

bool StreamLayout::feed(std::string_view bytes) {
  if (ended_) return false;
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (escape_) {
      escape_ = false;
      if (b == 'E') bold_ = true;
      if (b == 'F') bold_ = false;
      continue;
    }
    if (b >= 32) {
      character(b);
      continue;
    }
    switch (b) {
      case kLineFeed:
        lineFeed();
        break;
      case kCarriageReturn:
        column_ = 0;
        break;
      case kFormFeed:
        // Ends this cell whether or not anything is on it: a form feed on
        // an empty page is an empty page.
        sheetUsed_ = true;
        nextCell();
        break;
      case kEscape:
        escape_ = true;
        break;
      case kEndOfFile:
        ended_ = true;
        return false;
      default:
        break;
    }
  }
  return true;
}

void StreamLayout::finish() {
  if (cellOpen_) sheetUsed_ = true;
  if (sheetUsed_) emitSheet();
}

void StreamLayout::makeRoom() {
  if (line_ >= g_.cellLines) {
    sheetUsed_ = true;
    nextCell();
  }
}

void StreamLayout::character(uint8_t byte) {
  makeRoom();
  if (column_ >= g_.cellColumns) {
    if (!g_.wrapLongLines) {
      ++cut_;
      return;
    }
    lineFeed();
    makeRoom();
  }
  cellOpen_ = true;
  // Blanks (and 255, which shows as one) leave no mark.
  if (byte != ' ' && byte != 255) {
    const int across = cell_ % g_.cellsAcross;
    const int down = cell_ / g_.cellsAcross;
    const double x = g_.originX + across * g_.stepX + column_ * g_.pitchX;
    const double y = g_.originY + down * g_.stepY + line_ * g_.pitchY + g_.baseline;
    page_.glyphs.push_back({static_cast<float>(x), static_cast<float>(y), byte, bold_});
    usedBold_ = usedBold_ || bold_;
  }
  ++column_;
}

void StreamLayout::lineFeed() {
  makeRoom();
  cellOpen_ = true;
  ++line_;
  column_ = 0;
}

void StreamLayout::nextCell() {
  line_ = 0;
  column_ = 0;
  cellOpen_ = false;
  if (++cell_ == g_.cellsAcross * g_.cellsDown) emitSheet();
}

void StreamLayout::emitSheet() {
  onPage_(page_);
  ++pages_;
  page_.glyphs.clear();
  cell_ = 0;
  sheetUsed_ = false;
}

}  // namespace tabulon::pdf
