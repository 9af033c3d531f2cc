// The layout of tabulon-pdf: which byte lands where, on which page.
#include "pdf/page_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace tabulon::pdf {
namespace {

using namespace std::string_literals;

Geometry geometryOf(const LayoutOptions& options) {
  std::string error;
  Geometry g = resolveGeometry(options, FontMetrics{}, error);
  EXPECT_EQ(error, "");
  return g;
}

// A laid-out page read back as text: one string per cell, its lines joined
// by '/'; bold characters in [ ]; the last character wins where two were
// overprinted.
struct Sheet {
  std::vector<std::string> cells;
};

std::vector<Sheet> layOut(const Geometry& g, std::string_view stream, int* cut = nullptr) {
  std::vector<Sheet> sheets;
  StreamLayout layout(g, [&](const Page& page) {
    std::map<int, std::map<int, std::map<int, std::string>>> grid;  // cell, line, column
    for (const PlacedGlyph& p : page.glyphs) {
      const int across = static_cast<int>((p.x - g.originX + 0.5) / (g.stepX > 0 ? g.stepX : 1e9));
      const int down = static_cast<int>((p.y - g.originY + 0.5) / (g.stepY > 0 ? g.stepY : 1e9));
      const double x = p.x - g.originX - across * g.stepX;
      const double y = p.y - g.originY - down * g.stepY - g.baseline;
      const int column = static_cast<int>(std::lround(x / g.pitchX));
      const int line = static_cast<int>(std::lround(y / g.pitchY));
      std::string c(1, static_cast<char>(p.byte));
      grid[down * g.cellsAcross + across][line][column] = p.bold ? "[" + c + "]" : c;
    }
    Sheet sheet;
    sheet.cells.resize(static_cast<size_t>(g.cellsAcross * g.cellsDown));
    for (auto& [cell, lines] : grid) {
      std::string text;
      int at = 0;
      for (auto& [line, columns] : lines) {
        for (; at < line; ++at)
          text += '/';
        int col = 0;
        for (auto& [column, c] : columns) {
          text.append(static_cast<size_t>(column - col), ' ');
          text += c;
          col = column + 1;
        }
      }
      sheet.cells[static_cast<size_t>(cell)] = text;
    }
    sheets.push_back(sheet);
  });
  layout.feed(stream);
  layout.finish();
  EXPECT_EQ(layout.pages(), static_cast<int>(sheets.size()));
  if (cut != nullptr) *cut = layout.cutCharacters();
  return sheets;
}

std::vector<std::string> pagesOf(const Geometry& g, std::string_view stream) {
  std::vector<std::string> pages;
  for (const Sheet& s : layOut(g, stream))
    pages.push_back(s.cells[0]);
  return pages;
}

TEST(PdfLayout, PagesLinesAndControlBytes) {
  LayoutOptions options;
  options.linesPerPage = 3;
  const Geometry g = geometryOf(options);
  const std::string wide(80, 'w');
  struct Case {
    std::string stream;
    std::vector<std::string> pages;
  } cases[] = {
      {"a\r\nb\r\n", {"a/b"}},
      // The form feed after the last record adds no page; two in a row, or
      // one first, leave a blank page as on paper.
      {"a\r\n\fb\r\n\f", {"a", "b"}},
      {"a\f\fb", {"a", "", "b"}},
      {"\fa", {"", "a"}},
      // A full page ends by itself; its form feed does not add another.
      {"1\r\n2\r\n3\r\n\f4", {"1/2/3", "4"}},
      {"1\r\n2\r\n3\r\n4\r\n", {"1/2/3", "4"}},
      {"\r\n\r\n\r\n\r\n", {"", ""}},
      // Nothing to print: no page at all.
      {"", {}},
      {"\033E\033F", {}},
      // Overprint: CR returns to column 1 of the same line.
      {"abc\rx\r\n", {"xbc"}},
      // A lone LF is a line end too.
      {"a\nb", {"a/b"}},
      // Bold on and off; other escapes and control bytes dropped.
      {"a\033Eb\r\nc\033Fd", {"a[b]/[c]d"}},
      {"a\tb\007c\033Xd\000e"s, {"abcde"}},
      {"\033", {}},
      // The print file's end marker ends the input.
      {"x\r\n\x1a"
       "y\f\fz",
       {"x"}},
      // Blanks leave no mark but take their column; so does 255.
      {"  a \xff"
       "b",
       {"  a  b"}},
      // A line longer than the page goes on in the next line.
      {wide + "xy\r\nz", {wide + "/xy/z"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pagesOf(g, c.stream), c.pages) << testing::PrintToString(c.stream);
  }
}

TEST(PdfLayout, StreamsInPiecesAsAWhole) {
  const Geometry g = geometryOf(LayoutOptions{});
  const std::string stream = "one\r\n\033Etwo\033F\r\n\fthree\r\n";
  std::vector<std::string> whole = pagesOf(g, stream);
  std::vector<std::string> pieces;
  StreamLayout layout(
      g, [&](const Page& page) { pieces.push_back(std::to_string(page.glyphs.size())); });
  for (char c : stream)
    layout.feed(std::string_view(&c, 1));
  layout.finish();
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(pieces, (std::vector<std::string>{"6", "5"}));
  EXPECT_TRUE(layout.usedBold());
}

TEST(PdfLayout, PaperGrid) {
  // Letter: the 8 x 11 inch grid a quarter inch from the left, from the top;
  // A4: the same grid, centred.
  Geometry letter = geometryOf(LayoutOptions{});
  EXPECT_DOUBLE_EQ(letter.pageWidth, 612);
  EXPECT_DOUBLE_EQ(letter.pageHeight, 792);
  EXPECT_DOUBLE_EQ(letter.originX, 18);
  EXPECT_DOUBLE_EQ(letter.originY, 0);
  EXPECT_DOUBLE_EQ(letter.pitchX, 7.2);
  EXPECT_DOUBLE_EQ(letter.pitchY, 12);
  EXPECT_DOUBLE_EQ(letter.fontSize, 12);  // 7.2 / the default advance of 0.6

  LayoutOptions a4;
  a4.paper = Paper::A4;
  Geometry g = geometryOf(a4);
  EXPECT_NEAR(g.originX, (595.276 - 576) / 2, 0.01);
  EXPECT_NEAR(g.originY, (841.89 - 792) / 2, 0.01);

  std::string error;
  a4.linesPerPage = 70;
  resolveGeometry(a4, FontMetrics{}, error);
  EXPECT_EQ(error, "");
  a4.linesPerPage = 71;
  resolveGeometry(a4, FontMetrics{}, error);
  EXPECT_NE(error, "");
  LayoutOptions tall;
  tall.linesPerPage = 67;
  error.clear();
  resolveGeometry(tall, FontMetrics{}, error);
  EXPECT_NE(error, "");
}

TEST(PdfLayout, LabelsFillTheSheetLeftToRightTopToBottom) {
  LayoutOptions o;
  o.labelColumns = 2;
  o.labelRows = 2;
  o.labelLines = 2;
  o.labelWidth = 4;
  const Geometry g = geometryOf(o);
  int cut = 0;
  // Five records of two lines; the third is cut to the label's width, the
  // fourth is ended early by a form feed.
  const std::vector<Sheet> sheets =
      layOut(g, "A1\r\nA2\r\nB1\r\nB2\r\nC1-long\r\nC2\r\nD1\r\n\fE1\r\nE2\r\n", &cut);
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].cells, (std::vector<std::string>{"A1/A2", "B1/B2", "C1-l/C2", "D1"}));
  EXPECT_EQ(sheets[1].cells, (std::vector<std::string>{"E1/E2", "", "", ""}));
  EXPECT_EQ(cut, 3);

  // The default 3 x 10 letter sheet: cells of 2 5/8 x 1 inch; an 8-line
  // label is the printer's grid at 3/4 of its size.
  LayoutOptions sheet;
  sheet.labelColumns = 3;
  sheet.labelRows = 10;
  sheet.labelLines = 8;
  const Geometry s = geometryOf(sheet);
  EXPECT_DOUBLE_EQ(s.stepX, 2.75 * 72);
  EXPECT_DOUBLE_EQ(s.stepY, 72);
  EXPECT_DOUBLE_EQ(s.pitchY, (72 - 2 * 4.5) / 8);  // within the padding
  EXPECT_DOUBLE_EQ(s.pitchX / s.pitchY, 0.6);
  EXPECT_EQ(s.cellColumns, 38);
  std::string error;
  sheet.labelRows = 99;
  sheet.marginTop = 5 * 72;
  resolveGeometry(sheet, FontMetrics{}, error);
  EXPECT_NE(error, "");
}

}  // namespace
}  // namespace tabulon::pdf
