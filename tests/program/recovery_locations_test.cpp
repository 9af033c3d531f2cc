// Every step that touches a file, a listing or the printer, failed on purpose
// with a code it can meet: the program goes on where the recovery table says,
// with the message it says, and loses nothing.
#include <gtest/gtest.h>

#include <string>

#include "common/failure.h"
#include "platform/console.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "tests/harness.h"

namespace tabulon::test {
namespace {

struct Case {
  const char* what;
  const char* keys;
  FaultStep step;
  int call;  // the call of that step that fails, counted from the start
  int code;
  const char* shown;    // a text the screen shows afterwards
  const char* waitsAt;  // the start of the row the program waits on
  int beeps;
};

// Output: data set ADDR, form LETTER, print file OUT; a printer job with
// emphasized print and form feeds (keys "pye"). The printer steps of both
// records are gathered and sent at the end of the run, so a printer message
// comes after the polls of both records.
const char* const kDisk = "2ADDR<Enter>LETTER<Enter>dOUT<Enter>a";
const char* const kPrinter = "2ADDR<Enter>LETTER<Enter>pyena ";
const char* const kPrinterThenSpace = "2ADDR<Enter>LETTER<Enter>pyena <Idle><Idle> ";
const char* const kEdit = "1   ADDR<Enter>LETTER<Enter>";

const Case kCases[] = {
    // output job setup
    {"listing the data sets", "2", FaultStep::List, 1, 57, "*** DATA FILE",
     "Enter name of data file", 0},
    {"opening the header file", "2ADDR<Enter>", FaultStep::Open, 1, 71,
     "Searching for header file......Disk not ready", "Enter name of data file", 1},
    {"opening the index file", "2ADDR<Enter>", FaultStep::Open, 2, 67,
     "Searching for index file......Too many files", "Enter name of data file", 1},
    {"opening the data file", "2ADDR<Enter>", FaultStep::Open, 3, 70,
     "Searching for data file......Disk write protected", "Enter name of data file", 1},
    {"reading the header file", "2ADDR<Enter>", FaultStep::Read, 1, 57,
     "...Error 57 encountered on line 2480", "", 1},
    {"closing the data set's files", "2ADDR<Enter>", FaultStep::Close, 1, 57,
     "Searching for data file...", "Enter name of form. (No extension):", 0},
    {"listing the forms", "2ADDR<Enter>", FaultStep::List, 2, 53, "Searching for data file...",
     "Enter name of form. (No extension):", 0},
    {"opening the form file", "2ADDR<Enter>LETTER<Enter>", FaultStep::Open, 4, 64,
     "...Bad file name", "Enter name of form. (No extension):", 1},
    {"reading the form file", "2ADDR<Enter>LETTER<Enter>", FaultStep::Read, 2, 57,
     "...Error 57 encountered on line 3940", "", 1},
    {"closing the form file", "2ADDR<Enter>LETTER<Enter>", FaultStep::Close, 4, 57,
     "...Error 57 encountered on line 7240", "Enter name of form. (No extension):", 1},
    {"creating the print file", "2ADDR<Enter>LETTER<Enter>dOUT<Enter>", FaultStep::Open, 5, 61,
     "...Disk full", "Enter a name for the disk file. (No extension):", 1},
    // output run
    {"opening the data file for the run", kDisk, FaultStep::Open, 6, 67, "...Too many files", "",
     1},
    {"opening the index file for the run", kDisk, FaultStep::Open, 7, 71, "...Disk not ready", "",
     1},
    {"reading the first index entry", kDisk, FaultStep::Read, 3, 57,
     "...Error 57 encountered on line 7850", "", 1},
    {"reading a data record", kDisk, FaultStep::Read, 4, 72, "...Error 72 encountered on line 7920",
     "", 1},
    {"reading the next index entry", kDisk, FaultStep::Read, 5, 57,
     "...Error 57 encountered on line 8220", "", 1},
    {"writing to the print file", kDisk, FaultStep::Write, 1, 70, "...Disk write protected", "", 1},
    {"closing the files at the end", kDisk, FaultStep::Close, 5, 61, "...Disk full", "", 1},
    {"emphasized print on, printer unavailable", kPrinter, FaultStep::Printer, 1, 68,
     "...Error 68 encountered on line 7840", "", 1},
    {"emphasized print on, printer busy", kPrinter, FaultStep::Printer, 1, 24,
     "*** Printed 2  of  2  records.", "", 1},
    // The printer steps in order: ESC E, two lines, a form feed, two lines, a
    // form feed, ESC F. After the message the space bar repeats the step.
    {"a line to the printer, device fault", kPrinterThenSpace, FaultStep::Printer, 2, 25,
     "...Printer not ready...Correct and press space bar", "", 2},
    {"a form feed, out of paper", kPrinterThenSpace, FaultStep::Printer, 4, 27,
     "...Printer not ready...Correct and press space bar", "", 2},
    {"emphasized print off, printer unavailable", kPrinter, FaultStep::Printer, 8, 68,
     "...Error 68 encountered on line 8230", "", 1},
    // create/edit
    {"listing the data sets to edit", kEdit, FaultStep::List, 1, 57, "*** DATA FILE",
     "Ins,Mod,Del,List,Store,Quit,Headers", 0},
    {"opening the header file to edit", "1   ADDR<Enter>", FaultStep::Open, 1, 71,
     "Searching for header file......Disk not ready", "Enter name of data file", 1},
    {"listing the forms to edit", kEdit, FaultStep::List, 2, 57, "*** FORM FILE",
     "Ins,Mod,Del,List,Store,Quit,Headers", 0},
    {"opening the form file to edit", kEdit, FaultStep::Open, 2, 70, "...Disk write protected",
     "Name of form EXCLUDING extension", 1},
    {"closing the files on Quit", "1   ADDR<Enter>LETTER<Enter>qy", FaultStep::Close, 1, 57,
     "...Error 57 encountered on line 5380", "Ins,Mod,Del,List,Store,Quit,Headers", 1},
    {"closing the stored form file", "1   ADDR<Enter>LETTER<Enter>sNEW<Enter>", FaultStep::Close, 3,
     61, "...Disk full", "Name for this form EXCLUDING extension (NEW):", 1},
};

class RecoveryLocationTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // ADDR: NAME (10), CITY (8); index entries of 8 bytes.
    writeDataSet("ADDR", "NAME\r\n10\r\nCITY\r\n8\r\n\x1a",
                 "Ann       Paris   xBob       Rome    x", " ...   1 ...   2\\...    ");
    writeFile("LETTER.FRM", "Dear |-1\\~~~~~~,\r\n|2\\~~~~~\r\n\\\r\n\x1a");
    writeFile("OUT.PRF", "old print file\r\n\x1a");
  }

  bool screenShows(std::string_view text) {
    for (int r = 1; r <= 25; ++r) {
      if (rowText(r).find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(RecoveryLocationTest, EveryFailingStepGoesOnWhereTheTableSays) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    console().reset();
    clearFaults();
    state = std::make_unique<ProgramState>();
    uint64_t before = beeps();
    injectFault(c.step, c.call, c.code);
    EXPECT_EQ(run(c.keys), RunEnd::WaitingForKey);
    EXPECT_TRUE(screenShows(c.shown)) << screenGrid();
    if (*c.waitsAt != '\0') {
      EXPECT_ROW_STARTS(cursorRow(), c.waitsAt) << screenGrid();
    } else {
      // The message is followed by the pause prompt.
      EXPECT_TEXT_AT(25, 17, "Press space bar to continue") << screenGrid();
    }
    EXPECT_EQ(beeps() - before, static_cast<uint64_t>(c.beeps)) << screenGrid();
    try {
      closeAllFiles(0);
    } catch (const Failure&) {
    }
    // Nothing is lost: the data set and the form as they were, the print
    // file either the old one or a whole new one.
    EXPECT_EQ(readFile("ADDR.DTA"), "Ann       Paris   xBob       Rome    x");
    EXPECT_EQ(readFile("LETTER.FRM"), "Dear |-1\\~~~~~~,\r\n|2\\~~~~~\r\n\\\r\n\x1a");
    std::string print = readFile("OUT.PRF");
    EXPECT_TRUE(print == "old print file\r\n\x1a" || print.back() == '\x1a');
    writeFile("OUT.PRF", "old print file\r\n\x1a");
  }
}

TEST_F(RecoveryLocationTest, FormThatFailsToLoadForOutputLeavesTheFormInMemory) {
  state->work.formName = "KEPT";
  state->work.form.formLine[1] = "kept line";
  writeFile("OTHER.FRM", "other line\r\nsecond\r\n\x1a");
  injectFault(FaultStep::Read, 2, 57);
  EXPECT_EQ(run("2ADDR<Enter>OTHER<Enter>"), RunEnd::WaitingForKey);
  EXPECT_ROW(16, "...Error 57 encountered on line 3940");
  EXPECT_EQ(state->work.formName, "KEPT");
  EXPECT_EQ(state->work.form.formLine[1], "kept line");
  EXPECT_EQ(state->work.form.formLine[2], "");
}

TEST_F(RecoveryLocationTest, BreakKeyEndsTheProgramEvenWhenClosingFails) {
  // At the selection question the print file is open; its close fails.
  injectFault(FaultStep::Close, 5, 61);
  EXPECT_EQ(run("2ADDR<Enter>LETTER<Enter>dOUT<Enter><Ctrl-C>"), RunEnd::Break);
  EXPECT_EQ(openFileCount(), 0);
  EXPECT_EQ(readFile("OUT.PRF"), "old print file\r\n\x1a");
}

TEST_F(RecoveryLocationTest, BreakKeyAtAScreenJobsReadingPauseEndsTheProgramWhenClosingFails) {
  std::string big;
  for (int i = 1; i <= 30; ++i)
    big += "line " + std::to_string(i) + "\r\n";
  writeFile("BIG.FRM", big + "\\\r\n\x1a");
  // At the reading pause the data and index files are open; the first of
  // their closes fails.
  injectFault(FaultStep::Close, 5, 57);
  EXPECT_EQ(run("2ADDR<Enter>BIG<Enter>sna<Idle><Ctrl-C>"), RunEnd::Break);
  EXPECT_EQ(rowText(23).substr(0, 8), "*Break* ");
  EXPECT_EQ(openFileCount(), 0);
}

}  // namespace
}  // namespace tabulon::test
