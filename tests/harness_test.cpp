// The screen comparison itself: the cursor mark and the row checks, which
// every screen test relies on.
#include "tests/harness.h"

#include <gtest/gtest.h>

#include "platform/console.h"

namespace tabulon::test {
namespace {

class GridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console().reset();
    locate(3, 1);
    print("Name: ");
    setReverse();
    print("   ");
    setNormal();
    locate(3, 7);
  }
};

TEST_F(GridTest, CursorMarkIsCheckedOnlyWhereTheGridHasOne) {
  struct Case {
    const char* grid;
    bool matches;
  } cases[] = {
      {"[2 empty]\nName: {r:   }\n", true},    // no mark: the cursor is not looked at
      {"[2 empty]\nName: {r:^  }\n", true},    // the mark on the cursor's cell
      {"[2 empty]\nName: {r: ^ }\n", false},   // one column off
      {"[2 empty]\nName:^{r:   }\n", false},   // the cell before
      {"\n[2 empty]\nName: {r:^  }\n", true},  // a leading newline is not a row
      {"[3 empty]\nName: {r:^  }\n", false},   // a row off
  };
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<bool>(screenIs(c.grid)), c.matches) << c.grid;
}

TEST_F(GridTest, HiddenCursorFailsAMarkedGrid) {
  showCursor(false);
  EXPECT_FALSE(screenIs("[2 empty]\nName: {r:^  }\n"));
  EXPECT_SCREEN("[2 empty]\nName: {r:   }\n");
}

TEST_F(GridTest, RealCaretIsWrittenApartFromTheCursorMark) {
  locate(5, 10);
  print("2^3");
  EXPECT_EQ(screenGrid(), "[2 empty]\nName: {r:   }|\n|\n         2{^}3|\n");
  EXPECT_SCREEN("[2 empty]\nName: {r:   }\n\n         2{^}3\n");
  // The cursor now stands behind the "3".
  EXPECT_SCREEN("[2 empty]\nName: {r:   }\n\n         2{^}3^\n");
  EXPECT_FALSE(screenIs("[2 empty]\nName: {r:   }\n\n         2^3\n"));
}

TEST_F(GridTest, IndentedGridsLoseOnlyTheirIndentation) {
  locate(5, 3);
  print("x");
  // The blanks all rows share are the indentation; a row's own leading
  // blanks beyond them stay.
  EXPECT_SCREEN(R"(
      [2 empty]
      Name: {r:   }
      |
        x
    )");
  EXPECT_EQ(dedent("\n    a\n\n      b\n  "), "\na\n\n  b\n");
  EXPECT_EQ(dedent("\n  a\n"), "\n  a\n");  // no closing blanks: not indented
  EXPECT_FALSE(screenIs("\n  [2 empty]\n  Name: {r:   }\n\n x\n  "));
}

TEST_F(GridTest, RowChecks) {
  EXPECT_ROW(3, "Name:");
  EXPECT_ROW(1, "");
  EXPECT_FALSE(rowIs(3, "Name"));
  EXPECT_ROW_STARTS(3, "Name: ");
  EXPECT_FALSE(textIsAt(3, 1, "Name:x"));
  EXPECT_TEXT_AT(3, 3, "me");
  EXPECT_EQ(textAt(3, 5, 3), ":  ");
  EXPECT_FALSE(textIsAt(3, 0, "N"));
  EXPECT_TEXT_AT(3, 80, " ");
  EXPECT_FALSE(textIsAt(3, 80, "  "));  // past the row's end
}

}  // namespace
}  // namespace tabulon::test
