/*
 * Feeds key scripts to the program at its main menu and checks how it ends, either normally or
 * through the break key, and where the cursor and screen are left.
 */
#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/files.h"
#include "tests/harness.h"

namespace tabulon::test {
namespace {

// The menu itself, and the keys it ignores: scenarios/main_menu*.txt.
using MainMenuTest = ProgramTest;

TEST_F(MainMenuTest, ZeroEnterBlankOrLetterEndsTheProgram) {
  for (const char* keys : {"0", "<Enter>", " ", "x"}) {
    console().reset();
    EXPECT_EQ(run(keys), RunEnd::Exit) << keys;
    EXPECT_EQ(beeps(), 0u) << keys;
    EXPECT_EQ(cursorRow(), 17) << keys;
    EXPECT_EQ(cursorCol(), 1) << keys;
    EXPECT_ROW(16, "") << keys;
    EXPECT_EQ(openFileCount(), 0);
  }
}

TEST_F(MainMenuTest, BreakKeyPrintsBreakAtTheFieldAndEnds) {
  EXPECT_EQ(run("<Ctrl-C>"), RunEnd::Break);
  EXPECT_ROW(15, "                  Enter your selection: *Break*");
  // The prompt fills 40 columns, so *Break* starts at column 41, in normal video.
  EXPECT_FALSE(isReverse(15, 41));
  EXPECT_EQ(cursorRow(), 16);
  EXPECT_EQ(cursorCol(), 1);
}

}  // namespace
}  // namespace tabulon::test
