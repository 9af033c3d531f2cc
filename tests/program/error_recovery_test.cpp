/*
 * Checks what happens after a Failure: the message, the beep, the files closed and the place where
 * the program resumes. The recoverFrom tests hand it a Failure built from a code and a location,
 * then compare the returned EntryPoint with the screen and the open file count. The printerStep
 * tests inject faults instead, because that function deals with some codes itself by repeating the
 * step and throws others. They call closeAllFiles before reading the printer file back.
 */
#include "program/error_recovery.h"

#include <gtest/gtest.h>

#include "common/failure.h"
#include "output/record_output.h"
#include "platform/console.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/key_script.h"
#include "program/program_state.h"
#include "tests/expect_failure.h"
#include "tests/harness.h"

namespace tabulon::test {
namespace {

using RecoveryTest = ProgramTest;

TEST_F(RecoveryTest, MessagesByCode) {
  EXPECT_EQ(failureMessage(53, 1), "...File not found");
  EXPECT_EQ(failureMessage(61, 1), "...Disk full");
  EXPECT_EQ(failureMessage(64, 1), "...Bad file name");
  EXPECT_EQ(failureMessage(52, 1), "...Bad file name");
  EXPECT_EQ(failureMessage(67, 1), "...Too many files");
  EXPECT_EQ(failureMessage(70, 1), "...Disk write protected");
  EXPECT_EQ(failureMessage(71, 1), "...Disk not ready");
  // A code with no text of its own is shown by number, and only then does the location appear.
  EXPECT_EQ(failureMessage(62, 2480), "...Error 62 encountered on line 2480");
}

TEST_F(RecoveryTest, TableRowsResumeWithOrWithoutMessage) {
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
  // The code is 53 in every round, so the location alone decides the entry point and whether a
  // message is shown.
  for (const Case& c : cases) {
    console().reset();
    uint64_t before = console().beeps;
    locate(5, 1);
    print("Searching for header file...");
    EXPECT_EQ(recoverFrom(*state, Failure{53, c.location}), c.resume) << c.location;
    EXPECT_EQ(console().beeps - before, c.message ? 1u : 0u) << c.location;
    // The cursor still stands behind the search text, so the message continues that row and moves
    // the cursor to row 6; a silent recovery leaves it on row 5.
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
  // Location 4010 is not among the table rows above; with this flag set, recovery goes to the
  // command prompt.
  state->editor.editingActive = true;
  locate(10, 1);
  EXPECT_EQ(recoverFrom(*state, Failure{61, 4010}), EntryPoint::EditCommandPrompt);
  EXPECT_EQ(beeps(), 1u);
  // Here the message skips a row: from row 10 it goes to row 11 and leaves the cursor on row 12.
  EXPECT_ROW(10, "");
  EXPECT_ROW(11, "...Disk full");
  EXPECT_EQ(cursorRow(), 12);
  EXPECT_EQ(openFileCount(), 1);
}

TEST_F(RecoveryTest, LastResortBlanksTheStatusRowPausesAndResets) {
  locate(25, 1);
  // Reverse video makes leftovers visible in the attributes as well as in the text.
  setReverse();
  print(std::string(79, 'S'));
  setNormal();
  writeFile(dir() / "A.HDR", "");
  openInput("A.HDR", 1);
  locate(10, 1);
  setKeyScript("x ");
  EXPECT_EQ(recoverFrom(*state, Failure{62, 2480}), EntryPoint::Reset);
  EXPECT_EQ(beeps(), 1u);
  EXPECT_ROW(11, "...Error 62 encountered on line 2480");
  // The whole row blanked before the pause (a run's prompt and its ACTIVE
  // with it), and the pause prompt's own columns blank after it.
  EXPECT_ROW(25, "");
  EXPECT_FALSE(isReverse(25, 1));
  EXPECT_FALSE(isReverse(25, 79));
  EXPECT_EQ(openFileCount(), 0);
}

TEST_F(RecoveryTest, PrinterTimeOutRepeatsSilently) {
  // Both faults hit the first step, since a repeat counts as another call; the third call prints
  // AB. Each repeat costs one virtual tick, hence 2 below.
  injectFault(FaultStep::Printer, 1, 24);
  injectFault(FaultStep::Printer, 2, 24);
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
    // Output of the previous round would otherwise spoil the comparison.
    std::filesystem::remove(printerFile());
    console().reset();
    uint64_t before = console().beeps;
    printerStep("first\r\n", 8153);
    // Set after the first step, so call 1 is the second step; only that one is repeated, and
    // "first" must appear once.
    injectFault(FaultStep::Printer, 1, code);
    // There is no space among these keys, yet the step is repeated and none of them is left for a
    // later prompt.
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
  // Unlike 24, 25 and 27, code 68 is neither repeated nor asked about: it reaches the caller with
  // the step's location.
  EXPECT_FAILURE(printerStep("x", 8153), 68, 8153);
}

}  // namespace
}  // namespace tabulon::test
