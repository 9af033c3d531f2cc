/*
 * Runs the program, and the dialog and recovery functions on their own, inside the test process,
 * with a key script for the keyboard and a console whose cells can be read back. A test puts its
 * files in place, sets the cursor with locate, loads the keys and then makes the call, since the
 * keys are taken during it. What happened is read from the screen rows, the cursor, the beeps and
 * the count of open files. A script that runs out throws ScriptExhausted, which is how a test sees
 * that the code was waiting for a key and what the screen showed then.
 */
#include <gtest/gtest.h>

#include "common/failure.h"
#include "common/text.h"
#include "dialog/file_list.h"
#include "dialog/key_waits.h"
#include "output/record_output.h"
#include "platform/console.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/key_script.h"
#include "program/error_recovery.h"
#include "program/program_state.h"
#include "tests/harness.h"

namespace tabulon::test {
namespace {

// The menu itself, and the keys it ignores: scenarios/main_menu*.txt.
using MainMenuTest = ProgramTest;

TEST_F(MainMenuTest, ZeroEnterBlankOrLetterEndsTheProgram) {
  for (const char* keys : {"0", "<Enter>", " ", "x"}) {
    // All four scripts run in one fixture, so each begins on a reset console.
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
  // The text before it takes 40 columns, so column 41 is the first of *Break*, where the entry
  // field was. It must no longer be in reverse.
  EXPECT_FALSE(isReverse(15, 41));
  EXPECT_EQ(cursorRow(), 16);
  EXPECT_EQ(cursorCol(), 1);
}

// promptedInput on its own: the question "Q: " at row 3, then the field.
class PromptedInputTest : public ProgramTest {
 protected:
  // Returns the answer as it stands however the input ended, so a test can also look at an
  // unfinished one. Through `end`, Exit means that promptedInput returned, WaitingForKey that the
  // script ran out and Break that the break key was pressed.
  std::string ask(int width, bool immediate, AnswerCheck check, std::string_view keys,
                  RunEnd* end = nullptr) {
    const Question question{.width = width, .check = std::move(check), .immediate = immediate};
    // "Q: " takes columns 1 to 3, so the field begins at column 4 of row 3; the column numbers in
    // the tests below count from there.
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
  // To trace two of these: in "abcd<BS>x<Enter>" with width 3 the d is refused with a beep, the
  // Backspace removes the c and x takes its place, giving "abx" and 1 beep. In "xqN" the x and the
  // q are refused one after the other, giving 2 beeps before N is taken.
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
    // Beeps are counted as a difference, so the result does not depend on the cases before.
    uint64_t before = console().beeps;
    RunEnd end;
    EXPECT_EQ(ask(c.width, c.immediate, c.check, c.keys, &end), c.answer) << c.keys;
    EXPECT_EQ(end, RunEnd::Exit) << c.keys;
    EXPECT_EQ(console().beeps - before, c.beeps) << c.keys;
    // An accepted answer leaves the cursor at the start of the row below the question.
    EXPECT_EQ(cursorRow(), 4) << c.keys;
    EXPECT_EQ(cursorCol(), 1) << c.keys;
  }
}

TEST_F(PromptedInputTest, AcceptedShortAnswerWipesTheRestOfTheField) {
  ask(10, false, {}, "AB<Enter>");
  EXPECT_ROW(3, "Q: AB");
  // These are the ten cells of the field. None may stay in reverse after Enter, neither the two
  // typed ones nor the eight unused.
  for (int col = 4; col <= 13; ++col)
    EXPECT_FALSE(isReverse(3, col)) << col;
}

TEST_F(PromptedInputTest, BackspaceRestoresTheReverseCell) {
  RunEnd end;
  // Ten digits fill columns 4 to 13 and the A is refused with the one beep. The Backspace then
  // removes the 9, so column 13 is an empty reverse cell again, with the cursor on it.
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
  // A file is open before the question, so the count of 0 below shows that the break closed it.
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
    // Only the width is given, so the question has no check and is not immediate.
    promptedInput(state->dialog, {.width = 70});
  } catch (const ScriptExhausted&) {
    end = RunEnd::WaitingForKey;
  }
  EXPECT_EQ(end, RunEnd::WaitingForKey);
  // The field begins at column 25, so 56 of its 70 cells fit on row 3 and 14 go to row 4. Two
  // Backspaces leave 68 letters, 56 and 12, and the cells at columns 13 and 14 of row 4 empty.
  EXPECT_TEXT_AT(3, 25, std::string(56, 'z'));
  EXPECT_ROW(4, std::string(12, 'z'));
  EXPECT_TRUE(isReverse(4, 13));
  EXPECT_TRUE(isReverse(4, 14));
  EXPECT_EQ(cursorRow(), 4);
  EXPECT_EQ(cursorCol(), 13);
}

TEST(TextTest, StripExtensionAndTrimBlanks) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The name is cut at the first dot, so "A.B.C" gives "A" and ".X" gives nothing. A colon stays.
  for (Case c : {Case{"SALES.DTA", "SALES"}, Case{"B:LIST", "B:LIST"}, Case{"A.B.C", "A"},
                 Case{".X", ""}, Case{"", ""}}) {
    std::string s = c.in;
    stripExtension(s);
    EXPECT_EQ(s, c.out);
  }
  // The two ends are treated differently: line feeds and carriage returns are removed only in
  // front, blanks on both sides. So "ab\r" keeps its last character, and blanks inside the text
  // stay.
  for (Case c : {Case{"\nNAME  ", "NAME"}, Case{"  NAME  ", "NAME"}, Case{"ab\r", "ab\r"},
                 Case{"\r\n a b ", "a b"}, Case{"    ", ""}, Case{"", ""}}) {
    std::string s = c.in;
    trimBlanks(s);
    EXPECT_EQ(s, c.out);
  }
}

using PauseTest = ProgramTest;

TEST_F(PauseTest, PausePromptWaitsForSpaceOrEnterAndRestoresRow25) {
  locate(25, 1);
  print(std::string(79, 'x'));
  locate(7, 9);
  // The break key does not end a pause: it is passed over without a beep like the letter, Escape
  // and the arrow, and only the final blank ends the wait.
  setKeyScript("a<Esc><Ctrl-C><Left> ");
  pausePrompt();
  EXPECT_EQ(keysLeft(), 0u);
  // The prompt is 27 characters long and stands in columns 17 to 43. Afterwards these columns are
  // blank, not filled with their old text, while the x's on both sides stay: 16 + 27 + 36 columns,
  // and column 80 never written.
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
  // With no keys the pause throws while it waits, so the prompt is still on the screen to be
  // looked at.
  setKeyScript("");
  EXPECT_THROW(pausePrompt(), ScriptExhausted);
  EXPECT_TEXT_AT(25, 17, "Press space bar to continue");
  EXPECT_TRUE(isReverse(25, 17));
  EXPECT_TRUE(isReverse(25, 43));
  EXPECT_FALSE(isReverse(25, 44));
}

class FileListTest : public ProgramTest {
 protected:
  // Writes n empty files named F01, F02 and so on; the list needs only their names.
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
  // ADDR.FRM and NOEXT must stay out of the list. lower.dta must be in it, since the pattern
  // ignores case, and is shown in capitals.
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
  // F01 is written again and F02 to F06 are added, so the folder now holds exactly six.
  make(6);
  locate(4, 1);
  showFileList("*.DTA", 7080);
  // Six entries end their row themselves; no empty row follows.
  EXPECT_EQ(cursorRow(), 5);
  // Each entry takes 13 columns, so the sixth begins at 5 * 13 + 1 = 66.
  EXPECT_TEXT_AT(4, 66, "F06     ");
}

TEST_F(FileListTest, ThirteenEntriesTakeThreeRows) {
  make(13, "FRM");
  locate(4, 1);
  showFileList("*.FRM", 5120);
  // Rows 4 and 5 hold six entries each and row 6 the last one, which leaves the cursor on row 7.
  EXPECT_EQ(cursorRow(), 7);
  EXPECT_ROW(6, "F13");
}

TEST_F(FileListTest, NothingMatchingIsCode53AndPrintsNothing) {
  writeFile(dir() / "A.FRM", "");
  locate(4, 1);
  try {
    showFileList("*.DTA", 7080);
    FAIL();
  } catch (const Failure& f) {
    EXPECT_EQ(f.code, 53);
    // The location passed to the call comes back in the failure; recoverFrom chooses the place to
    // resume by it.
    EXPECT_EQ(f.location, 7080);
  }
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
  EXPECT_ROW_STARTS(22, "F19         ");
  EXPECT_ROW_STARTS(23, "F25         ");
}

using RecoveryTest = ProgramTest;

TEST_F(RecoveryTest, MessagesByCode) {
  EXPECT_EQ(failureMessage(53, 1), "...File not found");
  EXPECT_EQ(failureMessage(61, 1), "...Disk full");
  EXPECT_EQ(failureMessage(64, 1), "...Bad file name");
  EXPECT_EQ(failureMessage(52, 1), "...Bad file name");
  EXPECT_EQ(failureMessage(67, 1), "...Too many files");
  EXPECT_EQ(failureMessage(70, 1), "...Disk write protected");
  EXPECT_EQ(failureMessage(71, 1), "...Disk not ready");
  // A code without a text of its own is shown by number, and only then does the location appear in
  // the message.
  EXPECT_EQ(failureMessage(62, 2480), "...Error 62 encountered on line 2480");
}

TEST_F(RecoveryTest, TableRowsResumeWithOrWithoutMessage) {
  // One row per location that has its own place to resume. The failure code is 53 for all of them,
  // so the location alone decides both the place and whether a message is shown.
  struct Case {
    int location;
    EntryPoint resume;
    bool message;
  };
  const Case cases[] = {
      {5060, EntryPoint::EditDataSetQuestion, false},
      {5070, EntryPoint::EditDataSetQuestion, true},
      {5120, EntryPoint::EditFormQuestion, false},
      {5160, EntryPoint::EditFormQuestion, true},
      {5460, EntryPoint::StoreNameQuestion, true},
      {7080, EntryPoint::OutputDataSetQuestion, false},
      {7130, EntryPoint::OutputDataSetQuestion, true},
      {7140, EntryPoint::OutputDataSetQuestion, true},
      {7190, EntryPoint::OutputFormQuestion, false},
      {7240, EntryPoint::OutputFormQuestion, true},
      {7310, EntryPoint::PrintFileQuestion, true},
  };
  for (const Case& c : cases) {
    console().reset();
    uint64_t before = console().beeps;
    locate(5, 1);
    print("Searching for header file...");
    EXPECT_EQ(recoverFrom(*state, Failure{53, c.location}), c.resume) << c.location;
    EXPECT_EQ(console().beeps - before, c.message ? 1u : 0u) << c.location;
    // A message goes on right behind the progress text on the cursor's row and then ends the row.
    // Without a message neither the row nor the cursor changes.
    EXPECT_ROW(5, c.message ? "Searching for header file......File not found"
                            : "Searching for header file...")
        << c.location;
    EXPECT_EQ(cursorRow(), c.message ? 6 : 5);
  }
}

TEST_F(RecoveryTest, OutputDataSetFailureClosesTheDataSetFiles) {
  writeFile(dir() / "A.HDR", "");
  openInput("A.HDR", 7130);
  EXPECT_EQ(recoverFrom(*state, Failure{53, 7140}), EntryPoint::OutputDataSetQuestion);
  EXPECT_EQ(openFileCount(), 0);
}

TEST_F(RecoveryTest, EditorPathReturnsToTheCommandPromptWithFilesLeftOpen) {
  writeFile(dir() / "A.HDR", "");
  openInput("A.HDR", 1);
  // This flag is what leads to the command prompt. Here the message starts on a fresh row below
  // the cursor, and the open file stays open, unlike in the output flow above.
  state->editor.editingActive = true;
  locate(10, 1);
  EXPECT_EQ(recoverFrom(*state, Failure{61, 4010}), EntryPoint::EditCommandPrompt);
  EXPECT_EQ(beeps(), 1u);
  EXPECT_ROW(10, "");
  EXPECT_ROW(11, "...Disk full");
  EXPECT_EQ(cursorRow(), 12);
  EXPECT_EQ(openFileCount(), 1);
}

TEST_F(RecoveryTest, LastResortBlanksTheStatusPromptPausesAndResets) {
  locate(25, 1);
  setReverse();
  print(std::string(79, 'S'));
  setNormal();
  writeFile(dir() / "A.HDR", "");
  openInput("A.HDR", 1);
  locate(10, 1);
  // The pause passes over the x and ends at the blank.
  setKeyScript("x ");
  EXPECT_EQ(recoverFrom(*state, Failure{62, 2480}), EntryPoint::Reset);
  EXPECT_EQ(beeps(), 1u);
  EXPECT_ROW(11, "...Error 62 encountered on line 2480");
  // Columns 6 to 53 blanked before the pause, and the pause prompt's own
  // columns 17 to 43 blank after it.
  EXPECT_ROW_STARTS(25, "SSSSS" + std::string(48, ' ') + std::string(26, 'S'));
  EXPECT_FALSE(isReverse(25, 6));
  EXPECT_FALSE(isReverse(25, 53));
  EXPECT_EQ(openFileCount(), 0);
}

TEST_F(RecoveryTest, PrinterTimeOutRepeatsSilently) {
  injectFault(FaultStep::Printer, 1, 24);
  injectFault(FaultStep::Printer, 2, 24);
  // The script is empty, so a question to the user would throw ScriptExhausted. The two time-outs
  // cost two ticks, and each text reaches the printer once.
  setKeyScript("");
  printerStep("AB\r\n", 8153);
  printerStep("C\r\n", 8153);
  closeAllFiles(0);
  EXPECT_EQ(readFile(printerFile()), "AB\r\nC\r\n");
  EXPECT_EQ(beeps(), 0u);
  EXPECT_EQ(virtualTicks(), 2u);
}

TEST_F(RecoveryTest, PrinterOutOfPaperAsksAndRepeatsTheWholeStep) {
  for (int code : {25, 27}) {
    // Without the old printer file, the two lines expected below can only come from this round.
    std::filesystem::remove(printerFile());
    console().reset();
    uint64_t before = console().beeps;
    printerStep("first\r\n", 8153);
    injectFault(FaultStep::Printer, 1, code);
    // The x and the y do not answer the question; Enter does, as the space bar would. The failed
    // step is then done again from its start, and "second" must still appear just once.
    setKeyScript("xy<Enter>");
    printerStep("second\r\n", 8153);
    closeAllFiles(0);
    EXPECT_EQ(readFile(printerFile()), "first\r\nsecond\r\n");
    EXPECT_EQ(console().beeps - before, 1u);
    EXPECT_ROW(1, "...Printer not ready...Correct and press space bar");
    EXPECT_EQ(keysLeft(), 0u);
  }
}

TEST_F(RecoveryTest, PrinterThatCannotBeOpenedIsDeviceUnavailable) {
  ::setenv("TABULON_PRINTER", (dir() / "no-such-dir" / "lp").c_str(), 1);
  // This failure is not handled by asking and repeating as paper trouble is: it leaves printerStep
  // with the location of the step.
  try {
    printerStep("x", 8153);
    FAIL();
  } catch (const Failure& f) {
    EXPECT_EQ(f.code, 68);
    EXPECT_EQ(f.location, 8153);
  }
}

}  // namespace
}  // namespace tabulon::test
