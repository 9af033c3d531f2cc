/*
 * Checks the pause prompt on row 25, with scripted keys in place of typing: which keys end it and
 * what it leaves on the screen.
 */
#include "dialog/key_waits.h"

#include <gtest/gtest.h>

#include "common/failure.h"
#include "platform/console.h"
#include "platform/key_script.h"
#include "tests/harness.h"

namespace tabulon::test {
namespace {

using PauseTest = ProgramTest;

TEST_F(PauseTest, PausePromptWaitsForSpaceOrEnterAndRestoresRow25) {
  locate(25, 1);
  print(std::string(79, 'x'));
  locate(7, 9);
  // Only the final blank ends the pause; the keys before it are passed over without a beep.
  setKeyScript("a<Esc><Ctrl-C><Left> ");
  pausePrompt();
  EXPECT_EQ(keysLeft(), 0u);
  // The prompt's 27 columns, 17 to 43, are left blank and not refilled.
  EXPECT_EQ(rowText(25), std::string(16, 'x') + std::string(27, ' ') + std::string(36, 'x') + " ");
  EXPECT_EQ(cursorRow(), 7);
  EXPECT_EQ(cursorCol(), 9);
  EXPECT_EQ(beeps(), 0u);
}

TEST_F(PauseTest, PastedSpaceOrEnterDoesNotEndThePause) {
  setKeyScript("<Paste> x</Paste><Paste><Enter></Paste><Enter>");
  pausePrompt();
  EXPECT_EQ(keysLeft(), 0u);
  EXPECT_EQ(beeps(), 2u);  // one for each paste
}

TEST_F(PauseTest, PausePromptText) {
  setKeyScript("");
  // An empty script breaks off the wait, which leaves the prompt on the screen to be examined.
  EXPECT_THROW(pausePrompt(), ScriptExhausted);
  EXPECT_TEXT_AT(25, 17, "Press space bar to continue");
  EXPECT_TRUE(isReverse(25, 17));
  EXPECT_TRUE(isReverse(25, 43));
  EXPECT_FALSE(isReverse(25, 44));
}

}  // namespace
}  // namespace tabulon::test
