// The layout of tabulon-pdf: which byte lands where, on which page.
#include "pdf/page_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "pdf/label_stock.h"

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
// by '/'; bold characters in [ ]; the glyphs overprinted on one place side
// by side.
struct Sheet {
  std::vector<std::string> cells;
};

std::vector<Sheet> layOut(const Geometry& g, std::string_view stream, long long* cut = nullptr,
                          std::vector<bool>* padding = nullptr) {
  std::vector<Sheet> sheets;
  StreamLayout layout(g, [&](const Page& page) {
    std::map<int, std::map<int, std::map<int, std::string>>> grid;  // cell, line, column
    for (const PlacedGlyph& p : page.glyphs) {
      // The cell whose text area holds the glyph.
      for (size_t k = 0; k < g.cells.size(); ++k) {
        const Cell& c = g.cells[k];
        const int column = static_cast<int>(std::lround((p.x - c.textX) / g.pitchX));
        const int line = static_cast<int>(std::lround((p.y - c.textY - g.baseline) / g.pitchY));
        if (column < 0 || column >= g.cellColumns || line < 0 || line >= g.cellLines) continue;
        std::string ch(1, static_cast<char>(p.byte));
        grid[static_cast<int>(k)][line][column] += p.bold ? "[" + ch + "]" : ch;
        break;
      }
    }
    Sheet sheet;
    sheet.cells.resize(g.cells.size());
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
    if (padding != nullptr) padding->push_back(page.padding);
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
      {"abc\rx\r\n", {"axbc"}},
      // A lone LF is a line end too.
      {"a\nb", {"a/b"}},
      // Bold on and off; other escapes and control bytes dropped.
      {"a\033Eb\r\nc\033Fd", {"a[b]/[c]d"}},
      {"a\tb\007c\033Xd\000e"s, {"abcde"}},
      {"\033", {}},
      // 0x1A, the print file's end marker, ends nothing in the middle.
      {"x\r\n\x1a"
       "y\f\fz\x1a",
       {"x/y", "", "z"}},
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

TEST(PdfLayout, PaperGridKeepsThePrintableMargin) {
  // Letter: 66 lines fill 11 in, so the grid is scaled to keep a quarter
  // inch above and below; --margins 0 gives the exact grid. A4 is narrower
  // than 8 in plus the margins.
  struct Case {
    double width, height, margin;
    double scale, left, top;
  } cases[] = {
      {kLetterWidth, kLetterHeight, kPrintableMargin, 756.0 / 792, (612 - 576 * 756.0 / 792) / 2,
       18},
      {kLetterWidth, kLetterHeight, 0, 1, 18, 0},
      {kA4Width, kA4Height, kPrintableMargin, (kA4Width - 36) / 576, 18,
       (kA4Height - 792 * (kA4Width - 36) / 576) / 2},
      {kA4Width, kA4Height, 0, 1, (kA4Width - 576) / 2, (kA4Height - 792) / 2},
  };
  for (const Case& c : cases) {
    LayoutOptions o;
    o.paperWidth = c.width;
    o.paperHeight = c.height;
    o.margin = c.margin;
    const Geometry g = geometryOf(o);
    ASSERT_EQ(g.cells.size(), 1u);
    EXPECT_NEAR(g.pitchY, 12 * c.scale, 1e-9) << c.width << " " << c.margin;
    EXPECT_NEAR(g.pitchX / g.pitchY, 0.6, 1e-9);
    EXPECT_NEAR(g.cells[0].textX, c.left, 1e-6);
    EXPECT_NEAR(g.cells[0].textY, c.top, 1e-6);
    EXPECT_GE(g.cells[0].textY + 1e-9, c.margin);
    EXPECT_LE(g.cells[0].textY + 66 * g.pitchY, c.height - c.margin + 1e-9);
  }
  // A header and a footer take a line each, outside the grid.
  LayoutOptions o;
  o.headerLine = o.footerLine = true;
  const Geometry g = geometryOf(o);
  EXPECT_NEAR(g.pitchY, 12 * 756.0 / 792 * 66 / 68, 1e-9);
  EXPECT_NEAR(g.cells[0].textY, 18 + g.pitchY, 1e-9);

  std::string error;
  o = LayoutOptions{};
  o.margin = 0;
  for (int lines : {67, 100}) {
    o.linesPerPage = lines;
    error.clear();
    resolveGeometry(o, FontMetrics{}, error);
    EXPECT_NE(error, "") << lines;
  }
}

TEST(PdfLayout, RecordsStartPagesAndDuplexPadsThem) {
  LayoutOptions o;
  o.linesPerPage = 4;
  o.recordLines = 2;
  std::vector<bool> padding;
  // Each record of two lines a page; a form feed right after a record adds
  // nothing.
  EXPECT_EQ(pagesOf(geometryOf(o), "a\r\nb\r\nc\r\nd\r\n\fe\r\n"),
            (std::vector<std::string>{"a/b", "c/d", "e"}));
  // A record longer than a page goes on to the next; the next record starts
  // a page of its own.
  o.recordLines = 6;
  EXPECT_EQ(pagesOf(geometryOf(o), "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\nA\r\nB\r\n"),
            (std::vector<std::string>{"1/2/3/4", "5/6", "A/B"}));
  // Duplex: every record starts on an odd page; the blank backs are marked.
  o.recordLines = 2;
  o.duplex = true;
  const auto sheets = layOut(geometryOf(o), "A\r\n\r\nB\r\n\r\nC\r\n", nullptr, &padding);
  ASSERT_EQ(sheets.size(), 5u);
  EXPECT_EQ(sheets[2].cells[0], "B");
  EXPECT_EQ(padding, (std::vector<bool>{false, true, false, true, false}));
  // A record of two pages needs none.
  o.recordLines = 6;
  padding.clear();
  layOut(geometryOf(o), "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\nA\r\n", nullptr, &padding);
  EXPECT_EQ(padding, (std::vector<bool>{false, false, false}));
}

// Avery's 5160 sheet as the label database describes it.
LabelStock avery5160() {
  LabelStock s;
  s.brand = "Avery";
  s.part = "5160";
  s.shape = "rectangle";
  s.paperWidth = kLetterWidth;
  s.paperHeight = kLetterHeight;
  s.width = 2.625 * 72;
  s.height = 72;
  s.margin = 0.0625 * 72;
  s.layouts = {{3, 10, 0.15625 * 72, 0.5 * 72, 2.78125 * 72, 72}};
  return s;
}

TEST(PdfLayout, LabelStockCellsStartLabelAndFit) {
  const LabelStock stock = avery5160();
  LayoutOptions o;
  o.stock = &stock;
  o.recordLines = 2;
  o.startLabel = 3;
  Geometry g = geometryOf(o);
  ASSERT_EQ(g.cells.size(), 30u);
  EXPECT_DOUBLE_EQ(g.cells[4].x, (0.15625 + 2.78125) * 72);  // row 1, column 1
  EXPECT_DOUBLE_EQ(g.cells[4].y, 1.5 * 72);
  EXPECT_DOUBLE_EQ(g.cells[4].textX, g.cells[4].x + 4.5);
  EXPECT_DOUBLE_EQ(g.pitchY, 12);  // two lines fit at full size
  const auto sheets = layOut(g, "A\r\n1\r\nB\r\n2\r\nC\r\n3\r\n");
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].cells[0], "");
  EXPECT_EQ(sheets[0].cells[2], "A/1");
  EXPECT_EQ(sheets[0].cells[4], "C/3");

  // Six lines of 26 are set smaller to fit; eight of 40 cannot be.
  o.startLabel = 1;
  o.recordLines = 6;
  o.recordColumns = 26;
  g = geometryOf(o);
  EXPECT_NEAR(g.pitchY, (72 - 9) / 6.0, 1e-9);
  EXPECT_GE(g.cellColumns, 26);
  o.recordLines = 12;
  o.recordColumns = 40;
  o.formName = "LABEL.FRM";
  std::string error;
  g = resolveGeometry(o, FontMetrics{}, error);
  EXPECT_TRUE(g.tooBig);
  EXPECT_EQ(error,
            "the label holds 10 lines of 50 characters; the form LABEL.FRM has 12 lines of 40: "
            "give --cut to print it at half size and cut what does not fit");
  o.recordLines = 2;
  o.startLabel = 31;
  error.clear();
  resolveGeometry(o, FontMetrics{}, error);
  EXPECT_NE(error.find("--start-label must be 1 to 30"), std::string::npos) << error;
}

TEST(PdfLayout, LabelFitTakesTheMergedWidthAndCutsOnlyWhenAsked) {
  LabelStock stock = avery5160();
  stock.margin = 0;  // printed flush with the edge: the default padding
  LayoutOptions o;
  o.stock = &stock;
  o.recordLines = 1;
  o.recordColumns = 31;
  o.widestLine = 1;
  o.widestTyped = 9;
  o.formName = "L.FRM";
  Geometry g = geometryOf(o);
  EXPECT_DOUBLE_EQ(g.cells[0].textX, g.cells[0].x + kLabelPadding);
  EXPECT_LT(g.pitchX, kColumnPitch);  // set smaller: all 31 columns fit
  EXPECT_LE(31 * g.pitchX, stock.width - 2 * kLabelPadding + 1e-9);
  EXPECT_EQ(layOut(g,
                   "Dear J\x81"
                   "rgen M\x81"
                   "ller-L\x81"
                   "de, Berlin\r\n")[0]
                .cells[0],
            "Dear J\x81"
            "rgen M\x81"
            "ller-L\x81"
            "de, Berlin");
  o.padding = 0;  // --label-padding on database stock
  EXPECT_DOUBLE_EQ(geometryOf(o).cells[0].textX, g.cells[0].x);

  o.padding = -1;
  o.recordColumns = 60;
  std::string error;
  g = resolveGeometry(o, FontMetrics{}, error);
  EXPECT_TRUE(g.tooBig);
  EXPECT_NE(error.find("(line 1 can be 60 characters wide, 9 as typed): give --cut"),
            std::string::npos)
      << error;
  o.cut = true;
  g = geometryOf(o);
  EXPECT_DOUBLE_EQ(g.pitchX, kColumnPitch * kSmallestScale);
  long long cut = 0;
  const auto sheets = layOut(g, std::string(60, 'x') + "\r\n", &cut);
  EXPECT_EQ(cut, 60 - g.cellColumns);
  EXPECT_EQ(sheets[0].cells[0], std::string(static_cast<size_t>(g.cellColumns), 'x'));
}

TEST(PdfLayout, StreamsThatWouldLoseTextAreRefused) {
  LayoutOptions o;
  o.labelColumns = 3;
  o.labelRows = 10;
  // Label records that nothing ends would all go into the first label.
  EXPECT_THROW(layOut(geometryOf(o), "one\r\ntwo\r\nthree\r\n"), PdfRefusal);
  EXPECT_EQ(layOut(geometryOf(o), "one\r\n\ftwo\r\n\f")[0].cells[1], "two");
  // Form feeds alone: a few blank pages are kept, endless ones refused.
  EXPECT_EQ(layOut(geometryOf({}), std::string(5, '\f')).size(), 5u);
  EXPECT_THROW(layOut(geometryOf({}), std::string(kMostBlankPages + 1, '\f')), PdfRefusal);
}

TEST(PdfLayout, CodeAreasTakeTheirTextOutOfTheGlyphs) {
  LayoutOptions o;
  o.labelColumns = 3;
  o.labelRows = 10;
  o.recordLines = 3;
  o.codeAreas = {{.line = 1, .column = 1, .width = 6, .height = 2}};
  o.imageAreas = {{.area = {.line = 3, .column = 10, .width = 4, .height = 1}}};
  const Geometry g = geometryOf(o);
  std::vector<Page> pages;
  StreamLayout layout(g, [&](const Page& p) { pages.push_back(p); });
  layout.feed("  AB   rest\r\nCD\r\nlast\r\n\r\n\r\n\r\n   \r\n\r\nx\r\n");
  layout.finish();
  ASSERT_EQ(pages.size(), 1u);
  const Page& p = pages[0];
  // Record 1: two lines trimmed and joined; record 2 empty: no code;
  // record 3: a blank line at the end dropped.
  ASSERT_EQ(p.codes.size(), 1u);
  EXPECT_EQ(p.codes[0].text, "AB\nCD");
  EXPECT_EQ(p.codes[0].record, 1);
  EXPECT_DOUBLE_EQ(p.codes[0].x, g.cells[0].textX);
  EXPECT_DOUBLE_EQ(p.codes[0].width, 6 * g.pitchX);
  std::string glyphs;
  for (const PlacedGlyph& glyph : p.glyphs)
    glyphs += static_cast<char>(glyph.byte);
  EXPECT_EQ(glyphs, "restlastx");
  // An image in every label that holds a record.
  ASSERT_EQ(p.images.size(), 3u);
  EXPECT_DOUBLE_EQ(p.images[1].x, g.cells[1].textX + 9 * g.pitchX);
  EXPECT_DOUBLE_EQ(p.images[1].y, g.cells[1].textY + 2 * g.pitchY);
}

TEST(PdfLayout, LabelsFillTheSheetLeftToRightTopToBottom) {
  LayoutOptions o;
  o.labelColumns = 2;
  o.labelRows = 2;
  o.recordLines = 2;
  o.labelWidth = 4;
  const Geometry g = geometryOf(o);
  long long cut = 0;
  // Five records of two lines; the third is cut to the label's width, the
  // fourth is ended early by a form feed.
  const std::vector<Sheet> sheets =
      layOut(g, "A1\r\nA2\r\nB1\r\nB2\r\nC1-long\r\nC2\r\nD1\r\n\fE1\r\nE2\r\n", &cut);
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].cells, (std::vector<std::string>{"A1/A2", "B1/B2", "C1-l/C2", "D1"}));
  EXPECT_EQ(sheets[1].cells, (std::vector<std::string>{"E1/E2", "", "", ""}));
  EXPECT_EQ(cut, 3);

  // Without a number of lines the form feeds end the labels, and lines past
  // a label's last are cut rather than carried into the next label.
  LayoutOptions ff = o;
  ff.recordLines = 0;
  ff.labelWidth = 0;
  ff.labelRows = 10;
  ff.labelColumns = 3;
  const Geometry f = geometryOf(ff);
  EXPECT_EQ(f.cellLines, 5);  // what fits a 1 inch label at 6 lines an inch
  const auto labels = layOut(f, "1\r\n2\r\n3\r\n4\r\n5\r\n6 cut\r\n\fnext\r\n\f", &cut);
  EXPECT_EQ(labels[0].cells[0], "1/2/3/4/5");
  EXPECT_EQ(labels[0].cells[1], "next");
  EXPECT_EQ(cut, 4);

  // The default 3 x 10 letter sheet: cells of 2 5/8 x 1 inch; an 8-line
  // label is the printer's grid at 3/4 of its size.
  LayoutOptions sheet;
  sheet.labelColumns = 3;
  sheet.labelRows = 10;
  sheet.recordLines = 8;
  const Geometry s = geometryOf(sheet);
  EXPECT_DOUBLE_EQ(s.cells[1].x - s.cells[0].x, 2.75 * 72);
  EXPECT_DOUBLE_EQ(s.cells[3].y - s.cells[0].y, 72);
  EXPECT_DOUBLE_EQ(s.pitchY, (72 - 2 * 4.5) / 8);  // within the padding
  EXPECT_DOUBLE_EQ(s.pitchX / s.pitchY, 0.6);
  EXPECT_EQ(s.cellColumns, 38);
  std::string error;
  sheet.labelRows = 99;
  sheet.marginTop = 5 * 72;
  resolveGeometry(sheet, FontMetrics{}, error);
  EXPECT_NE(error, "");
}

TEST(PdfLayout, OverprintKeepsMemoryBounded) {
  LayoutOptions o;
  std::string stream;
  for (int i = 0; i < 100000; ++i)
    stream += "A\r";
  size_t glyphs = 0;
  StreamLayout layout(geometryOf(o), [&](const Page& page) { glyphs += page.glyphs.size(); });
  layout.feed(stream);
  layout.finish();
  EXPECT_EQ(layout.pages(), 1);
  EXPECT_LE(glyphs, 4u);
}

}  // namespace
}  // namespace tabulon::pdf
