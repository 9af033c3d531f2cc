#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/failure.h"
#include "output/record_output.h"
#include "platform/console.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/key_script.h"
#include "program/program_state.h"
#include "tests/harness.h"

namespace tabulon::test {
namespace {

// One index entry of a data set of 3 fields: the mark, 5 bytes not read and
// the record number as 4 characters.
std::string entry(char mark, int record) {
  char text[16];
  std::snprintf(text, sizeof text, "%c.....%4d", mark, record);
  return text;
}

// Live entries for records 1, 3 and 2, one deleted entry, the end entry and
// an entry after it that is never read.
const std::string kIndex =
    entry('A', 1) + entry('/', 0) + entry(' ', 3) + entry('B', 2) + entry('\\', 0) + entry('A', 1);

const char* const kSetupDisk = "2ADDR<Enter>LETTER<Enter>dOUT<Enter>";

// The letter for records 1, 3 and 2, as the print file holds it.
const char* const kLetters =
    "Dear Ann,\r\nParis    owes     1!\r\n"
    "Dear Cy,\r\n         owes     3!\r\n"
    "Dear Bob,\r\nRome     owes  12.5!\r\n\x1a";

constexpr const char* kStatusPaused =
    "     {r:Press SPACE BAR to suspend/resume or ESC to stop}                    {r:PAUSED}|";

class OutputFlowTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    writeAddr(kIndex);
    // Two lines: a trimmed name, then the city and the right-aligned amount.
    writeFile("LETTER.FRM", "Dear |-1\\~~~~~~,\r\n|2\\~~~~~ owes |3\\~~!\r\n\\\r\n\x1a");
  }
  // ADDR: NAME (10), CITY (8), AMOUNT# (5); records of 24 bytes.
  void writeAddr(std::string_view index) {
    writeDataSet("ADDR", "NAME\r\n10\r\nCITY\r\n8\r\nAMOUNT#\r\n5\r\n\x1a",
                 "Ann       Paris       1x"
                 "Bob       Rome     12.5x"
                 "Cy                    3x",
                 index);
  }
  // Runs the flow from one of its entry points with the state as it stands.
  RunEnd enterAt(EntryPoint entry, std::string_view keys) {
    setKeyScript(keys);
    try {
      EntryPoint next = runEntryPoint(*state, entry);
      while (next != EntryPoint::Exit)
        next = runEntryPoint(*state, next);
      return RunEnd::Exit;
    } catch (const ScriptExhausted&) {
      return RunEnd::WaitingForKey;
    } catch (const Failure& f) {
      ADD_FAILURE() << "failure " << f.code << " at " << f.location;
      return RunEnd::Exit;
    }
  }
};

TEST_F(OutputFlowTest, DiskJobFromTheMenuToThePausePrompt) {
  EXPECT_EQ(run("2ADDR.DTA<Enter>LETTER.X<Enter>d"), RunEnd::WaitingForKey);
  EXPECT_SCREEN(R"(
                *** OUTPUT A FORM ***|
|
*** DATA FILE|
ADDR|
|
Enter name of data file EXCLUDING extension: ADDR.DTA|
Searching for header file...|
Searching for index file...|
Searching for data file...|
|
*** FORM FILE|
LETTER|
|
Enter name of form. (No extension): LETTER.X|
|
Send form to Printer, Screen or Disk? (P,S,D): d|
Enter a name for the disk file. (No extension): {r:        }|
)");
  EXPECT_EQ(openFileCount(), 0);

  // The run itself and its summary: scenarios/output_to_disk_summary.txt.

  // The pause prompt leads to the reset and the main menu; the form stays.
  EXPECT_EQ(run(std::string(kSetupDisk) + "a<Esc> 0"), RunEnd::Exit);
  EXPECT_TEXT_AT(1, 17, "*** TABULON FORM GENERATOR ***");
  EXPECT_EQ(state->work.dataSetName, "");
  EXPECT_EQ(state->work.formName, "LETTER");
  EXPECT_EQ(state->output.job.destination, OutputDestination::None);
}

TEST_F(OutputFlowTest, PastedTextNeitherPausesNorStopsTheRun) {
  EXPECT_EQ(run(std::string(kSetupDisk) + "a<Paste> <Esc>x</Paste><Paste><Enter></Paste>"),
            RunEnd::WaitingForKey);
  EXPECT_EQ(readFile("OUT.PRF"), kLetters);
  EXPECT_EQ(rowText(8).substr(0, 30), "*** Printed 3  of  3  records.");
  EXPECT_EQ(beeps(), 3u);  // one for each paste, one at the end
}

TEST_F(OutputFlowTest, NoDataSetsAndNoFormsListNothing) {
  std::filesystem::remove("LETTER.FRM");
  std::filesystem::rename("ADDR.DTA", "ADDR.DAT");
  EXPECT_EQ(run("2"), RunEnd::WaitingForKey);
  EXPECT_SCREEN(R"(
                *** OUTPUT A FORM ***|
|
*** DATA FILE|
|
Enter name of data file EXCLUDING extension: {r:          }|
)");
  std::filesystem::rename("ADDR.DAT", "ADDR.DTA");
  // Enter at the form prompt takes the 66 empty lines in memory.
  EXPECT_EQ(run("2ADDR<Enter><Enter>"), RunEnd::WaitingForKey);
  EXPECT_ROW(10, "");
  EXPECT_ROW(11, "*** FORM FILE");
  EXPECT_ROW(12, "");
  EXPECT_ROW(13, "Enter name of form. (No extension):");
  EXPECT_ROW(15, "Send form to Printer, Screen or Disk? (P,S,D):");
  EXPECT_EQ(beeps(), 0u);
}

TEST_F(OutputFlowTest, MissingIndexFileClosesTheFilesAndAsksAgain) {
  writeDataSet("BAD", "NAME\r\n10\r\n", "", "");
  std::filesystem::remove("BAD.INX");
  EXPECT_EQ(run("2BAD<Enter>BAD<Enter>"), RunEnd::WaitingForKey);
  EXPECT_SCREEN(R"(
                *** OUTPUT A FORM ***|
|
*** DATA FILE|
ADDR         BAD|
|
Enter name of data file EXCLUDING extension: BAD|
Searching for header file...|
Searching for index file......File not found|
|
Enter name of data file EXCLUDING extension: BAD|
Searching for header file...|
Searching for index file......File not found|
|
Enter name of data file EXCLUDING extension: {r:          }|
)");
  EXPECT_EQ(beeps(), 2u);
  EXPECT_EQ(openFileCount(), 0);
  EXPECT_EQ(state->work.dataSetName, "");
  // Another, complete data set goes on normally.
  EXPECT_EQ(run("2BAD<Enter>ADDR<Enter>"), RunEnd::WaitingForKey);
  EXPECT_ROW(15, "*** FORM FILE");
  EXPECT_EQ(state->work.dataSetName, "ADDR");
  EXPECT_EQ(state->work.catalog.fieldCount, 3);
}

TEST_F(OutputFlowTest, EmptyDataSetNameIsABadFileName) {
  EXPECT_EQ(run("2<Enter>"), RunEnd::WaitingForKey);
  EXPECT_ROW(7, "Searching for index file......Bad file name");
  EXPECT_ROW(9, "Enter name of data file EXCLUDING extension:");
}

TEST_F(OutputFlowTest, LoadedDataSetIsNotReadAgainOtherLetterCasesAre) {
  state->work.dataSetName = "ADDR";
  state->work.catalog.fieldCount = 1;  // what the editor left: not read again
  state->work.catalog.fieldName[1] = "KEPT";
  state->work.catalog.fieldLength[1] = 4;
  locate(1, 1);
  EXPECT_EQ(enterAt(EntryPoint::OutputDataSetQuestion, "ADDR<Enter>"), RunEnd::WaitingForKey);
  EXPECT_ROW(3, "Searching for index file...");
  EXPECT_EQ(state->work.catalog.fieldName[1], "KEPT");
  console().reset();
  EXPECT_EQ(enterAt(EntryPoint::OutputDataSetQuestion, "addr<Enter>"), RunEnd::WaitingForKey);
  EXPECT_ROW(3, "Searching for header file...");
  EXPECT_EQ(state->work.dataSetName, "addr");
  EXPECT_EQ(state->work.catalog.fieldCount, 3);
}

TEST_F(OutputFlowTest, FormThatCannotBeOpenedAsksAgainAndTheFormInMemoryIsUsed) {
  EXPECT_EQ(run("2ADDR<Enter>NOFORM<Enter>"), RunEnd::WaitingForKey);
  EXPECT_ROW(14, "Enter name of form. (No extension): NOFORM");
  EXPECT_ROW(15, "...File not found");
  EXPECT_ROW(16, "");
  EXPECT_ROW(17, "Enter name of form. (No extension):");
  EXPECT_EQ(beeps(), 1u);
  EXPECT_EQ(state->work.formName, "");

  // A form of that name in memory is used without reading the file.
  state->work.formName = "MEM";
  state->work.form.formLine[1] = "from memory";
  state->work.form.formLine[2] = "\\";
  EXPECT_EQ(enterAt(EntryPoint::OutputFormQuestion, "MEM<Enter>dOUT<Enter>a"),
            RunEnd::WaitingForKey);
  EXPECT_EQ(readFile("OUT.PRF"), "from memory\r\nfrom memory\r\nfrom memory\r\n\x1a");
}

TEST_F(OutputFlowTest, DestinationAndItsOptions) {
  // Screen: only the pause question; another key beeps first.
  EXPECT_EQ(run("2ADDR<Enter>LETTER<Enter>xS"), RunEnd::WaitingForKey);
  EXPECT_EQ(beeps(), 1u);
  EXPECT_ROW(16, "Send form to Printer, Screen or Disk? (P,S,D): S");
  EXPECT_ROW(17, "Do you want a pause after each record? (Y,N):");
  // Printer: form feed, print mode and pause, in that order, no empty lines.
  EXPECT_EQ(run("2ADDR<Enter>LETTER<Enter>pnEy"), RunEnd::WaitingForKey);
  EXPECT_ROW(17, "Do you want a form feed after each record? (Y,N): n");
  EXPECT_ROW(18, "Normal or Emphasized print? (N,E): E");
  EXPECT_ROW(19, "Do you want a pause after each record? (Y,N): y");
  EXPECT_ROW(20, "Output All or Selected records? (A,S):");
  EXPECT_FALSE(state->output.job.formFeedAfterRecord);
  EXPECT_TRUE(state->output.job.emphasizedPrint);
  EXPECT_TRUE(state->output.job.pauseAfterRecord);
  // A ninth character of the print-file name beeps.
  EXPECT_EQ(run("2ADDR<Enter>LETTER<Enter>dABCDEFGHI"), RunEnd::WaitingForKey);
  EXPECT_EQ(beeps(), 2u);
  EXPECT_TEXT_AT(17, 49, "ABCDEFGH ");
}

TEST_F(OutputFlowTest, PrintFileThatCannotBeCreatedAsksAgain) {
  EXPECT_EQ(run("2ADDR<Enter>LETTER<Enter>d<Enter>.PRF<Enter>OUT<Enter>a"), RunEnd::WaitingForKey);
  EXPECT_EQ(beeps(), 3u);  // two messages and the end of the run
  EXPECT_EQ(readFile("OUT.PRF"), kLetters);
  // LETTER stays in memory: header, index and data file, then the print file.
  injectFault(FaultStep::Open, 4, kErrWriteProtected);
  console().reset();
  EXPECT_EQ(run("2ADDR<Enter>LETTER<Enter>dOUT<Enter>"), RunEnd::WaitingForKey);
  EXPECT_SCREEN(R"(
                *** OUTPUT A FORM ***|
|
*** DATA FILE|
ADDR|
|
Enter name of data file EXCLUDING extension: ADDR|
Searching for header file...|
Searching for index file...|
Searching for data file...|
|
*** FORM FILE|
LETTER|
|
Enter name of form. (No extension): LETTER|
|
Send form to Printer, Screen or Disk? (P,S,D): d|
Enter a name for the disk file. (No extension): OUT|
...Disk write protected|
Enter a name for the disk file. (No extension): {r:        }|
)");
}

TEST_F(OutputFlowTest, PrinterJobWithFormFeedsAndEmphasizedPrint) {
  // Keys other than the space bar leave the printer prompt waiting.
  EXPECT_EQ(run("2ADDR<Enter>LETTER<Enter>pyena"
                "x<Esc><Enter>"),
            RunEnd::WaitingForKey);
  EXPECT_EQ(readFile(printerFile()),
            "\033E"
            "Dear Ann,\r\nParis    owes     1!\r\n\f"
            "Dear Cy,\r\n         owes     3!\r\n\f"
            "Dear Bob,\r\nRome     owes  12.5!\r\n\f"
            "\033F");
  const std::string dashes(79, '-');
  EXPECT_SCREEN(R"(
Dear Ann,|
Paris    owes     1!|
)" + dashes + R"(|
Dear Cy,|
         owes     3!|
)" + dashes + R"(|
Dear Bob,|
Rome     owes  12.5!|
)" + dashes + R"(|
|
*** Printed 3  of  3  records.|
[13 empty]
                {r:Press space bar to continue}|
)");

  // The prompt for the printer stands below the last question.
  std::filesystem::remove(printerFile());
  EXPECT_EQ(run("2ADDR<Enter>LETTER<Enter>pnnna"), RunEnd::WaitingForKey);
  EXPECT_ROW(21, "");
  EXPECT_ROW(22, "Prepare printer... Press space bar when ready");
  EXPECT_FALSE(std::filesystem::exists(printerFile()));
}

TEST(PrinterChannel, EightyColumnRule) {
  struct Case {
    int columnBefore;
    std::string text;
    bool lineEnd;
    std::string bytes;
    int columnAfter;
  };
  const std::string a80(80, 'a');
  const std::string b20(20, 'b');
  const Case cases[] = {
      {0, "short", true, "short\r\n", 0},
      {0, a80 + b20, true, a80 + "\r\n" + b20 + "\r\n", 0},
      // reaching 80 ends the line at once, so the line end makes an empty one
      {0, a80, true, a80 + "\r\n\r\n", 0},
      // the "E" of escape E counts: a full line no longer fits behind it
      {0, "\033E", false, "\033E", 1},
      {1, std::string(79, 'a'), true, std::string(79, 'a') + "\r\n\r\n", 0},
      {1, a80, true, "\r\n" + a80 + "\r\n\r\n", 0},
      // control characters do not count; a carriage return starts again
      {0, std::string(79, 'a') + "\x01\x02" + "z", true,
       std::string(79, 'a') + "\x01\x02" + "z\r\n\r\n", 0},
      {0, std::string(50, 'a') + "\r" + std::string(50, 'b'), true,
       std::string(50, 'a') + "\r" + std::string(50, 'b') + "\r\n", 0},
      {0, "\f", false, "\f", 0},
  };
  for (const Case& c : cases) {
    int column = c.columnBefore;
    std::string out = "stale";
    layPrinterStep(c.text, c.lineEnd, column, out);
    EXPECT_EQ(out, c.bytes) << c.text.size();
    EXPECT_EQ(column, c.columnAfter) << c.text.size();
  }
}

TEST_F(OutputFlowTest, PrinterOutOfPaperRepeatsTheInterruptedLine) {
  // The third printer step ("Dear Cy,") fails; the polls of records 1 and 2
  // find no key, then the user presses a key that does not count and space.
  injectFault(FaultStep::Printer, 3, kErrOutOfPaper);
  EXPECT_EQ(run("2ADDR<Enter>LETTER<Enter>pnnna"
                " <Idle><Idle>q "),
            RunEnd::WaitingForKey);
  EXPECT_EQ(readFile(printerFile()),
            "Dear Ann,\r\nParis    owes     1!\r\n"
            "Dear Cy,\r\n         owes     3!\r\n"
            "Dear Bob,\r\nRome     owes  12.5!\r\n");
  EXPECT_ROW(3, "Dear Cy,");
  EXPECT_ROW(4, "...Printer not ready...Correct and press space bar");
  EXPECT_ROW(5, "         owes     3!");
  EXPECT_ROW(9, "*** Printed 3  of  3  records.");
  EXPECT_EQ(beeps(), 2u);
}

TEST_F(OutputFlowTest, ScreenJobPausesForReadingAfterLines23And46) {
  std::string big;
  for (int i = 1; i <= 66; ++i)
    big += "line " + std::to_string(i) + "\r\n";
  writeFile("BIG.FRM", big + "\x1a");
  EXPECT_EQ(run("2ADDR<Enter>BIG<Enter>sna"), RunEnd::WaitingForKey);
  EXPECT_EQ(virtualTicks(), 3u * 2 * 72);
  EXPECT_ROW(21, "line 66");
  EXPECT_ROW(23, "*** Printed 3  of  3  records.");
  // 22 lines: no reading pause.
  resetVirtualClock();
  std::string small;
  for (int i = 1; i <= 22; ++i)
    small += "line " + std::to_string(i) + "\r\n";
  writeFile("SMALL.FRM", small + "\\\r\n\x1a");
  EXPECT_EQ(run("2ADDR<Enter>SMALL<Enter>sna"), RunEnd::WaitingForKey);
  EXPECT_EQ(virtualTicks(), 0u);
}

TEST_F(OutputFlowTest, BreakKeyEndsAScreenJobAtItsReadingPauseOnly) {
  std::string big;
  for (int i = 1; i <= 30; ++i)
    big += "line " + std::to_string(i) + "\r\n";
  writeFile("BIG.FRM", big + "\\\r\n\x1a");
  // The poll after the merge finds no key; the break key waits untaken.
  EXPECT_EQ(run("2ADDR<Enter>BIG<Enter>sna<Idle><Ctrl-C>"), RunEnd::Break);
  // "*Break*" stood on row 24; its line end scrolled the screen.
  EXPECT_ROW(22, "line 23");
  EXPECT_ROW(23, "*Break*");
  EXPECT_EQ(virtualTicks(), 0u);
  EXPECT_EQ(openFileCount(), 0);
  // Taken by a poll of the run, it has no effect.
  EXPECT_EQ(run(std::string(kSetupDisk) + "a<Ctrl-C>"), RunEnd::WaitingForKey);
  EXPECT_ROW(8, "*** Printed 3  of  3  records.");
}

TEST_F(OutputFlowTest, PauseAfterEachRecordWaitsBeforeTheSecondAndLater) {
  // Record 1 is written at once, record 2 waits.
  EXPECT_EQ(run("2ADDR<Enter>LETTER<Enter>sya"), RunEnd::WaitingForKey);
  EXPECT_SCREEN(std::string(R"(
Dear Ann,|
Paris    owes     1!|
[22 empty]
)") + kStatusPaused);
  EXPECT_TRUE(isReverse(25, 74));
  EXPECT_TRUE(isReverse(25, 6));
  EXPECT_FALSE(isReverse(25, 54));
  EXPECT_EQ(cursorRow(), 3);
  // Going on with space and Enter; no pause after the last record. Each
  // record's poll finds no key.
  EXPECT_EQ(run("2ADDR<Enter>LETTER<Enter>sya"
                "<Idle><Idle>x <Idle><Enter>"),
            RunEnd::WaitingForKey);
  EXPECT_ROW(8, "*** Printed 3  of  3  records.");
  // Escape while the third record waits.
  writeAddr(entry('A', 1) + entry('A', 2) + entry('A', 3) + entry('A', 1) + entry('A', 2) +
            entry('\\', 0));
  EXPECT_EQ(run("2ADDR<Enter>LETTER<Enter>sya"
                "<Idle><Idle> <Idle><Esc>"),
            RunEnd::WaitingForKey);
  EXPECT_SCREEN(R"(
Dear Ann,|
Paris    owes     1!|
Dear Bob,|
Rome     owes  12.5!|
|
*** Printed 2  of  2  records before stopped.|
[18 empty]
                {r:Press space bar to continue}|
)");
}

TEST_F(OutputFlowTest, SpaceStartsAPauseAndKeysTypedAheadAreThrownAway) {
  // The second space is read and thrown away: the pause waits for a new key.
  EXPECT_EQ(run(std::string(kSetupDisk) + "a  "), RunEnd::WaitingForKey);
  EXPECT_SCREEN(std::string("[24 empty]\n") + kStatusPaused);
  // Escape typed ahead of the pause stops the run before anything is written.
  EXPECT_EQ(run(std::string(kSetupDisk) + "a <Esc>"), RunEnd::WaitingForKey);
  EXPECT_ROW(2, "*** Printed 0  of  0  records before stopped.");
  EXPECT_EQ(readFile("OUT.PRF"), "\x1a");
  // Escape at the poll after the merge.
  EXPECT_EQ(run(std::string(kSetupDisk) + "a<Idle><Esc>"), RunEnd::WaitingForKey);
  EXPECT_ROW(4, "*** Printed 1  of  1  records before stopped.");
}

// Selective jobs: NAME > "B" passes Bob and Cy, not Ann.
constexpr const char* kSelectNameAfterB = "2ADDR<Enter>LETTER<Enter>dOUT<Enter>s1B<Enter>00";

TEST_F(OutputFlowTest, SelectionKeepsTheMatchingRecordsAndCountsEveryRead) {
  // Keys that are not Escape, space or Enter change nothing.
  EXPECT_EQ(run(std::string(kSelectNameAfterB) + "xqz"), RunEnd::WaitingForKey);
  EXPECT_EQ(readFile("OUT.PRF"),
            "Dear Cy,\r\n         owes     3!\r\n"
            "Dear Bob,\r\nRome     owes  12.5!\r\n\x1a");
  EXPECT_ROW(6, "*** Printed 2  of  3  records.");
  // Escape during the scan: the record in hand is not counted.
  EXPECT_EQ(run(std::string(kSelectNameAfterB) + "<Idle><Esc>"), RunEnd::WaitingForKey);
  EXPECT_ROW(2, "*** Printed 0  of  1  records before stopped.");
}

TEST_F(OutputFlowTest, SpaceDuringTheScanPausesBeforeTheNextRecordThatPasses) {
  // Ann fails; the space at her poll pauses before Cy, who passes.
  EXPECT_EQ(run(std::string(kSelectNameAfterB) + " "), RunEnd::WaitingForKey);
  EXPECT_SCREEN(std::string("[24 empty]\n") + kStatusPaused);
  // A pending pause survives a pause made by a key of its own: Cy's two
  // polls give space and space (pending, then a pause of its own), so Bob
  // waits too.
  writeAddr(entry('A', 3) + entry('A', 2) + entry('\\', 0));
  EXPECT_EQ(run(std::string(kSelectNameAfterB) + "  <Idle><Enter><Idle><Idle>"),
            RunEnd::WaitingForKey);
  EXPECT_SCREEN(std::string(R"(
Dear Cy,|
         owes     3!|
[22 empty]
)") + kStatusPaused);
}

TEST_F(OutputFlowTest, EmptyDataSets) {
  // The end entry first: no summary, row 25 blank again, beep and pause.
  writeAddr(entry('\\', 0) + entry('A', 1));
  EXPECT_EQ(run(std::string(kSetupDisk) + "a"), RunEnd::WaitingForKey);
  EXPECT_SCREEN("[24 empty]\n                {r:Press space bar to continue}|");
  EXPECT_EQ(beeps(), 1u);
  EXPECT_EQ(readFile("OUT.PRF"), "\x1a");
  // A printer job still waits for the printer and switches emphasis on and off.
  EXPECT_EQ(run("2ADDR<Enter>LETTER<Enter>pneya "), RunEnd::WaitingForKey);
  EXPECT_EQ(readFile(printerFile()), "\033E\033F");
  // Only deleted entries.
  writeAddr(entry('/', 0) + entry('/', 1) + entry('\\', 0));
  EXPECT_EQ(run(std::string(kSetupDisk) + "a"), RunEnd::WaitingForKey);
  EXPECT_ROW(2, "*** Printed 0  of  0  records.");
}

TEST_F(OutputFlowTest, RecordNumberZeroEndsTheRunThroughTheLastResort) {
  writeAddr(entry('A', 1) + entry('A', 0) + entry('A', 2) + entry('\\', 0));
  writeFile("OUT.PRF", "old\r\n\x1a");
  // The message, with the files still open: scenarios/output_record_zero_last_resort.txt;
  // they are closed after the pause.
  EXPECT_EQ(run(std::string(kSetupDisk) + "a<Idle> 0"), RunEnd::Exit);
  EXPECT_EQ(openFileCount(), 0);
  // The run is abandoned: its print file is thrown away, the old one stays.
  writeFile("OUT.PRF", "old\r\n\x1a");
  EXPECT_EQ(run(std::string(kSetupDisk) + "a<Idle> 0"), RunEnd::Exit);
  EXPECT_EQ(readFile("OUT.PRF"), "old\r\n\x1a");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), {}), 5);
  // An index without an end entry ends the same way after its last entry.
  writeAddr(entry('A', 2));
  EXPECT_EQ(run(std::string(kSetupDisk) + "a"), RunEnd::WaitingForKey);
  EXPECT_ROW(4, "...Error 63 encountered on line 7920");
  // A negative record number is code 5.
  writeAddr(entry('A', -3));
  EXPECT_EQ(run(std::string(kSetupDisk) + "a"), RunEnd::WaitingForKey);
  EXPECT_ROW(2, "...Error 5 encountered on line 7920");
}

TEST_F(OutputFlowTest, DiskFullWhileWritingKeepsTheOldPrintFile) {
  writeFile("OUT.PRF", "old\r\n\x1a");
  // Each record's lines are one write: the second record's fails.
  injectFault(FaultStep::Write, 2, kErrDiskFull);
  EXPECT_EQ(run(std::string(kSetupDisk) + "a<Idle><Idle>"), RunEnd::WaitingForKey);
  EXPECT_ROW(4, "         owes     3!");
  EXPECT_ROW(6, "...Disk full");
  injectFault(FaultStep::Write, 2, kErrDiskFull);
  EXPECT_EQ(run(std::string(kSetupDisk) + "a<Idle><Idle> 0"), RunEnd::Exit);
  EXPECT_EQ(readFile("OUT.PRF"), "old\r\n\x1a");
  EXPECT_EQ(openFileCount(), 0);
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir()))
    files += e.is_regular_file();
  EXPECT_EQ(files, 5);  // the data set's three files, the form and OUT.PRF
}

TEST_F(OutputFlowTest, PrintFileThatCannotTakeItsLastBytesFailsBeforeTheSummary) {
  writeFile("OUT.PRF", "old\r\n\x1a");
  // The three records' writes go into the buffer; the disk refuses it when
  // the run writes it out before the summary row.
  injectFault(FaultStep::Write, 4, kErrDiskFull);
  EXPECT_EQ(run(std::string(kSetupDisk) + "a"), RunEnd::WaitingForKey);
  EXPECT_SCREEN(R"(
Dear Ann,|
Paris    owes     1!|
Dear Cy,|
         owes     3!|
Dear Bob,|
Rome     owes  12.5!|
|
...Disk full|
[16 empty]
                {r:Press space bar to continue}|
)");
  EXPECT_EQ(readFile("OUT.PRF"), "old\r\n\x1a");
  EXPECT_EQ(run("0"), RunEnd::Exit);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), {}), 5);
}

}  // namespace
}  // namespace tabulon::test
