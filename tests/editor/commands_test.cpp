/*
 * Checks the form editor's line commands, its display of the field headers and its instruction
 * pages. The tests set up the form or the catalogue in the program state, call one command
 * directly and compare the stored lines, the screen and the cursor. Commands that read keys need
 * their script set before the call, and the console is reset between cases so that no rows of the
 * last one remain.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "editor/headers_display.h"
#include "editor/instructions.h"
#include "editor/line_commands.h"
#include "platform/console.h"
#include "platform/key_script.h"
#include "tests/harness.h"

namespace tabulon::test {
namespace {

// Form lines "L1" to "L66".
class LineCommandTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    fill();
  }
  // Each text names the line's first place, so a moved line shows where it came from.
  void fill() {
    for (int i = 1; i <= kFormLines; ++i)
      state->work.form.formLine[i] = "L" + std::to_string(i);
  }
};

TEST_F(LineCommandTest, InsertAndDeleteMoveLinesWithinTheSixtySix) {
  struct Case {
    char op;
    int lineNumber;
    int lineCount;
    int markerLine;  // 0: none
    std::vector<std::pair<int, std::string>> expect;
  };
  const Case cases[] = {
      {'I', 66, 1, 0, {{65, "L65"}, {66, "new66"}}},
      {'I', 65, 2, 0, {{64, "L64"}, {65, "new65"}, {66, "new66"}}},
      {'I',
       10,
       3,
       12,
       {{9, "L9"}, {10, "new10"}, {12, "new12"}, {13, "L10"}, {15, "\\"}, {66, "L63"}}},
      {'I', 1, 1, 0, {{1, "new1"}, {2, "L1"}, {66, "L65"}}},
      {'I', 1, 66, 0, {{1, "new1"}, {66, "new66"}}},
      {'D', 66, 1, 0, {{65, "L65"}, {66, ""}}},
      {'D', 1, 66, 0, {{1, ""}, {33, ""}, {66, ""}}},
      {'D', 3, 5, 0, {{2, "L2"}, {3, "L8"}, {61, "L66"}, {62, ""}, {66, ""}}},
      {'D', 12, 1, 12, {{11, "L11"}, {12, "L13"}, {65, "L66"}, {66, ""}}},
  };
  for (const Case& c : cases) {
    fill();
    console().reset();
    // Set after fill, which would overwrite the marker.
    if (c.markerLine != 0) state->work.form.formLine[c.markerLine] = "\\";
    if (c.op == 'I') {
      // Each new line is typed with the line editor, one row below the other.
      std::string keys;
      for (int l = c.lineNumber; l < c.lineNumber + c.lineCount; ++l) {
        keys += "new" + std::to_string(l) + "<Enter>";
      }
      setKeyScript(keys);
      locate(1, 1);
      insertLines(state->work.form, state->work.catalog, c.lineNumber, c.lineCount);
      EXPECT_EQ(keysLeft(), 0u);
      // Each line was typed on its own row, from row 1 down.
      if (c.lineCount <= 3) {
        // Line numbers are shown two columns wide, so 1 appears as " 1". The insertion of 66 lines
        // is left out of this check, as it outgrows the screen.
        std::string number = std::to_string(c.lineNumber);
        if (number.size() == 1) number.insert(0, " ");
        EXPECT_ROW(1, number + ">new" + std::to_string(c.lineNumber));
        EXPECT_EQ(cursorRow(), 1 + c.lineCount);
      }
    } else {
      deleteLines(state->work.form, c.lineNumber, c.lineCount);
      EXPECT_SCREEN("");
    }
    for (const auto& [line, text] : c.expect) {
      EXPECT_EQ(state->work.form.formLine[line], text)
          << c.op << " " << c.lineNumber << "," << c.lineCount << " line " << line;
    }
  }
}

TEST_F(LineCommandTest, ListShowsTwentyNumberedLines) {
  for (int i = 1; i <= kFormLines; ++i)
    state->work.form.formLine[i].clear();
  state->work.form.formLine[5] = "Dear Sir";
  state->work.form.formLine[7] = "\\";
  // The longest line: with the three columns of " 9>" it takes 79 columns and stays on one row.
  state->work.form.formLine[9] = std::string(76, 'w');
  listLines(state->work.form, 1);
  EXPECT_SCREEN(R"(
 1>|
 2>|
 3>|
 4>|
 5>Dear Sir|
 6>|
 7>\|
 8>|
 9>wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww|
10>|
11>|
12>|
13>|
14>|
15>|
16>|
17>|
18>|
19>|
20>|
)");
  EXPECT_EQ(cursorRow(), 21);
  EXPECT_EQ(cursorCol(), 1);
  for (auto [from, rows] : {std::pair{50, 17}, std::pair{66, 1}, std::pair{47, 20}}) {
    console().reset();
    listLines(state->work.form, from);
    EXPECT_EQ(cursorRow(), 1 + rows) << from;
    EXPECT_ROW_STARTS(rows, std::to_string(from + rows - 1) + ">") << from;
  }
}

// A catalogue of the given fields.
void setCatalog(FieldCatalog& catalog, const std::vector<std::pair<std::string, int>>& fields) {
  // The count is raised before each field is stored, because fields are numbered from 1.
  catalog.clear();
  for (const auto& [name, length] : fields) {
    ++catalog.fieldCount;
    catalog.fieldName[catalog.fieldCount] = name;
    catalog.fieldLength[catalog.fieldCount] = length;
  }
}

using HeadersTest = ProgramTest;

TEST_F(HeadersTest, SevenFieldsFillOneRowAndPartOfTheNext) {
  setCatalog(state->work.catalog, {{"NAME", 20},
                                   {"FIRSTNAME", 15},
                                   {"STREET ADDRESS", 30},
                                   {"CITY", 20},
                                   {"", 2},
                                   {"AMOUNT#", 8},
                                   {"ZIP", 5}});
  // Five fields go on a row. Names are cut or padded to nine columns, so "STREET ADDRESS" shows as
  // "STREET AD" and an empty name as nine blanks.
  showHeaders(state->work.catalog);
  EXPECT_SCREEN(R"(
|
    *** HEADERS   Number-Name-Length ***|
  1-{r:NAME     }-20  2-{r:FIRSTNAME}-15  3-{r:STREET AD}-30  4-{r:CITY     }-20  5-{r:         }- 2|
  6-{r:AMOUNT#  }- 8  7-{r:ZIP      }- 5|
)");
  EXPECT_EQ(cursorRow(), 5);
  EXPECT_EQ(cursorCol(), 1);
}

TEST_F(HeadersTest, FiveAndNoFieldsEndWithAnEmptyRow) {
  setCatalog(state->work.catalog, {{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}, {"E", 99}});
  showHeaders(state->work.catalog);
  EXPECT_SCREEN(R"(
|
    *** HEADERS   Number-Name-Length ***|
  1-{r:A        }- 1  2-{r:B        }- 2  3-{r:C        }- 3  4-{r:D        }- 4  5-{r:E        }-99|
)");
  // The full row of five already ends its line, and the closing line end then leaves row 4 empty.
  // The cursor thus stands where it does after seven fields.
  EXPECT_EQ(cursorRow(), 5);
  EXPECT_ROW(4, "");

  console().reset();
  setCatalog(state->work.catalog, {});
  showHeaders(state->work.catalog);
  EXPECT_SCREEN(R"(
|
    *** HEADERS   Number-Name-Length ***|
)");
  EXPECT_EQ(cursorRow(), 4);
}

TEST_F(HeadersTest, LengthsOutsideTwoColumnsShiftTheRow) {
  // 100 or more, and negatives of two digits or more, print whole behind
  // "%"; a negative of one digit fits as "-" and the digit.
  setCatalog(state->work.catalog, {{"A", 100}, {"B", -3}, {"C", -10}, {"D", 0}});
  showHeaders(state->work.catalog);
  EXPECT_SCREEN(R"(
|
    *** HEADERS   Number-Name-Length ***|
  1-{r:A        }-%100  2-{r:B        }--3  3-{r:C        }-%-10  4-{r:D        }- 0|
)");
}

using InstructionsTest = ProgramTest;

// The three pages, each held until the space bar or Enter, are the
// scenarios editor_instructions_page*.txt.
TEST_F(InstructionsTest, TurningTheLastPageLeavesAClearScreen) {
  console().reset();
  // One key for each of the three pages; both the space bar and Enter turn a page.
  setKeyScript(" <Enter> ");
  showInstructions();
  EXPECT_SCREEN("");
  EXPECT_EQ(cursorRow(), 1);
  EXPECT_EQ(cursorCol(), 1);
  EXPECT_EQ(beeps(), 0u);
}

}  // namespace
}  // namespace tabulon::test
