#include "dialog/prompted_input.h"

#include <gtest/gtest.h>

#include "common/failure.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/key_script.h"
#include "program/program_state.h"
#include "tests/harness.h"

namespace tabulon::test {
namespace {

// promptedInput on its own: the question "Q: " at row 3, then the field.
class PromptedInputTest : public ProgramTest {
 protected:
  std::string ask(int width, bool immediate, AnswerCheck check, std::string_view keys,
                  RunEnd* end = nullptr) {
    const Question question{.width = width, .check = std::move(check), .immediate = immediate};
    locate(3, 1);
    print("Q: ");
    setKeyScript(keys);
    RunEnd how = RunEnd::Exit;
    try {
      promptedInput(state->dialog, question);
    } catch (const ScriptExhausted&) {
      how = RunEnd::WaitingForKey;
    } catch (const BreakExit&) {
      how = RunEnd::Break;
    }
    if (end) *end = how;
    return state->dialog.answer;
  }
};

TEST_F(PromptedInputTest, ReadingsOfTheAnswers) {
  struct Case {
    int width;
    bool immediate;
    AnswerCheck check;
    const char* keys;
    const char* answer;
    uint64_t beeps;
  };
  const AnswerCheck yesNo = AllowedAnswers{{"Y", "y", "N", "n"}};
  const AnswerCheck range = NumericRange{"1", "66"};
  const Case cases[] = {
      // list reading: exact matches only; refused answers start again
      {1, true, yesNo, "y", "y", 0},
      {1, true, yesNo, "xqN", "N", 2},
      {1, true, yesNo, "<Enter>n", "n", 1},
      // numeric reading: the typed form is kept, a value of 0 becomes "0"
      {2, false, range, "05<Enter>", "05", 0},
      {2, false, range, " 5<Enter>", " 5", 0},
      {2, false, range, "67<Enter>6<Enter>", "6", 1},
      {2, false, range, "x<Enter>1<Enter>", "1", 1},
      {2, false, NumericRange{"0", "2"}, "<Enter>", "0", 0},
      {2, false, NumericRange{"0", "2"}, "-<Enter>", "0", 0},
      // free text: anything, the empty answer too
      {10, false, {}, "<Enter>", "", 0},
      {10, false, {}, "SALES.DTA<Enter>", "SALES.DTA", 0},
      // a full field refuses every key but Enter, Backspace and break
      {3, false, {}, "abcd<Left><Esc><Enter>", "abc", 3},
      {3, false, {}, "abcd<BS>x<Enter>", "abx", 1},
      // extended and control keys are ignored on a field with room
      {3, false, {}, "<Left><Del><Esc><Tab><x80>a<Enter>", "a", 0},
      {3, false, {}, "<BS>a<Enter>", "a", 1},
      // a typed letter beyond ASCII is not taken in a name
      {10, false, {}, "Z<x81>rich<Enter>", "Zrich", 0},
      // pasted text cannot answer a question of one key: one beep, the whole
      // paste dropped
      {1, true, yesNo, "<Paste>Quality books, yes</Paste>n", "n", 1},
      {1, false, yesNo, "<Paste>y</Paste>n<Enter>", "n", 1},
      {1, true, range, "<Paste>1</Paste><Paste>2</Paste>3", "3", 2},
      // in a longer answer it is typing, up to the width and the first line
      // break; a rest with text beeps once
      {10, false, {}, "<Paste>Smith<Enter></Paste><Enter>", "Smith", 0},
      {10, false, {}, "<Paste>Smith<Enter>Jones<Enter>Brown</Paste><Enter>", "Smith", 1},
      {3, false, {}, "<Paste>abcdef</Paste><Enter>", "abc", 1},
      {10, false, {}, "ab<Paste>c<Tab><Left>d</Paste>e<Enter>", "abcde", 0},
      {2, false, range, "<Paste>12</Paste><Enter>", "12", 0},
  };
  for (const Case& c : cases) {
    console().reset();
    uint64_t before = console().beeps;
    RunEnd end;
    EXPECT_EQ(ask(c.width, c.immediate, c.check, c.keys, &end), c.answer) << c.keys;
    EXPECT_EQ(end, RunEnd::Exit) << c.keys;
    EXPECT_EQ(console().beeps - before, c.beeps) << c.keys;
    EXPECT_EQ(cursorRow(), 4) << c.keys;
    EXPECT_EQ(cursorCol(), 1) << c.keys;
  }
}

TEST_F(PromptedInputTest, AcceptedShortAnswerWipesTheRestOfTheField) {
  ask(10, false, {}, "AB<Enter>");
  EXPECT_ROW(3, "Q: AB");
  for (int col = 4; col <= 13; ++col)
    EXPECT_FALSE(isReverse(3, col)) << col;
}

TEST_F(PromptedInputTest, BackspaceRestoresTheReverseCell) {
  RunEnd end;
  ask(10, false, {}, "0123456789A<BS>", &end);
  EXPECT_EQ(end, RunEnd::WaitingForKey);
  EXPECT_EQ(beeps(), 1u);
  EXPECT_SCREEN(R"(
[2 empty]
Q: 012345678{r: }|
)");
  EXPECT_EQ(cursorCol(), 13);
}

TEST_F(PromptedInputTest, RefusedImmediateKeyIsWipedAndTheFieldRedrawn) {
  RunEnd end;
  ask(1, true, AllowedAnswers{{"A", "a", "S", "s"}}, "x", &end);
  EXPECT_EQ(end, RunEnd::WaitingForKey);
  EXPECT_EQ(beeps(), 1u);
  EXPECT_SCREEN(R"(
[2 empty]
Q: {r: }|
)");
}

TEST_F(PromptedInputTest, BreakKeyEndsWithFilesClosed) {
  openOutput("X.PRF", 1);
  RunEnd end;
  ask(10, false, {}, "ab<Ctrl-C>", &end);
  EXPECT_EQ(end, RunEnd::Break);
  EXPECT_ROW(3, "Q: ab*Break*");
  EXPECT_EQ(openFileCount(), 0);
  EXPECT_EQ(cursorRow(), 4);
}

TEST_F(PromptedInputTest, FieldLongerThanTheRowGoesOnBelow) {
  RunEnd end = RunEnd::Exit;
  // 24 columns of question, 70 cells: the field runs to row 4, column 14.
  locate(3, 1);
  print(std::string(21, '-') + "Q: ");
  setKeyScript(std::string(70, 'z') + "<BS><BS>");
  try {
    promptedInput(state->dialog, {.width = 70});
  } catch (const ScriptExhausted&) {
    end = RunEnd::WaitingForKey;
  }
  EXPECT_EQ(end, RunEnd::WaitingForKey);
  EXPECT_TEXT_AT(3, 25, std::string(56, 'z'));
  EXPECT_ROW(4, std::string(12, 'z'));
  EXPECT_TRUE(isReverse(4, 13));
  EXPECT_TRUE(isReverse(4, 14));
  EXPECT_EQ(cursorRow(), 4);
  EXPECT_EQ(cursorCol(), 13);
}

}  // namespace
}  // namespace tabulon::test
