/*
 * Checks the file list on the screen: which names match, how they fall into rows of six and where
 * the cursor ends. Each test creates files, places the cursor and calls showFileList, which prints
 * from that row on.
 */
#include "dialog/file_list.h"

#include <gtest/gtest.h>

#include "common/failure.h"
#include "platform/console.h"
#include "tests/expect_failure.h"
#include "tests/harness.h"

namespace tabulon::test {
namespace {

class FileListTest : public ProgramTest {
 protected:
  void make(int n, const char* ext = "DTA") {
    for (int i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "F%02d.%s", i + 1, ext);
      writeFile(dir() / name, "");
    }
  }
};

TEST_F(FileListTest, SevenDataSetsShowSixOnTheFirstRowWithoutExtensions) {
  make(7);
  // The first two do not match the pattern, while the third matches despite its case and is shown
  // as LOWER. That makes eight entries, six and two.
  writeFile(dir() / "ADDR.FRM", "");
  writeFile(dir() / "NOEXT", "");
  writeFile(dir() / "lower.dta", "");
  locate(4, 1);
  showFileList("*.DTA", 7080);
  EXPECT_SCREEN(R"(
[3 empty]
F01          F02          F03          F04          F05          F06          |
F07          LOWER                                                            |
)");
  EXPECT_EQ(cursorRow(), 6);
  EXPECT_EQ(cursorCol(), 1);
}

TEST_F(FileListTest, OneAndSixEntries) {
  make(1);
  locate(4, 1);
  showFileList("*.DTA", 7080);
  EXPECT_EQ(cursorRow(), 5);
  console().reset();
  make(6);
  locate(4, 1);
  showFileList("*.DTA", 7080);
  // Six entries end their row themselves; no empty row follows.
  EXPECT_EQ(cursorRow(), 5);
  // Entries are 13 columns apart, so the sixth starts at 1 + 5 * 13 = 66.
  EXPECT_TEXT_AT(4, 66, "F06     ");
}

TEST_F(FileListTest, ThirteenEntriesTakeThreeRows) {
  make(13, "FRM");
  locate(4, 1);
  showFileList("*.FRM", 5120);
  EXPECT_EQ(cursorRow(), 7);
  EXPECT_ROW(6, "F13");
}

TEST_F(FileListTest, NothingMatchingIsCode53AndPrintsNothing) {
  writeFile(dir() / "A.FRM", "");
  locate(4, 1);
  EXPECT_FAILURE(showFileList("*.DTA", 7080), 53, 7080);
  EXPECT_EQ(cursorRow(), 4);
  EXPECT_SCREEN("");
}

TEST_F(FileListTest, ScrolledRowsKeepTheirExtensions) {
  make(30);
  locate(22, 1);
  showFileList("*.DTA", 7080);
  // Five rows of entries from row 22: three scroll above it.
  EXPECT_EQ(cursorRow(), 24);
  EXPECT_ROW_STARTS(19, "F01     .DTA");
  EXPECT_ROW_STARTS(21, "F13     .DTA");
  // Extensions are blanked only from row 22 down, where the list began. The rows that scrolled
  // above it keep theirs.
  EXPECT_ROW_STARTS(22, "F19         ");
  EXPECT_ROW_STARTS(23, "F25         ");
}

}  // namespace
}  // namespace tabulon::test
