// The data tools beyond the plain import: encodings, --replace,
// --join-lines, --sort, every problem in one run, bounded reading, the
// replacement of an existing set, the export and the round trip.
#include "tests/data_tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <sstream>

#include "platform/replace_file.h"
#include "tests/harness.h"
#include "tools/common/tool_messages.h"
#include "tools/export/csv_export.h"
#include "tools/import/sort_keys.h"

namespace tabulon::test {
namespace {

namespace fs = std::filesystem;

using DataToolsTest = ProgramTest;

TEST_F(DataToolsTest, EncodingsAreConvertedByIconv) {
  struct Case {
    std::string bytes;
    std::vector<std::string> options;
    // Three kinds of case share this field: empty means the run gets --replace and must give the
    // one fixed result below, a text starting with "tabulon-import: " is the first line of a
    // refusal, and other text is the whole data file. The UTF-16 inputs give their length because
    // a plain literal would end at its first 0 byte.
    std::string data;  // the data file, or the refusal
  } cases[] = {
      {"N\r\nK\xf6ln \x80\x93\r\n", {"--from", "WINDOWS-1252"}, ""},  // € and “ lack in 437
      {"N\r\nK\xf6ln\r\n", {"--from=ISO-8859-1"}, "K\x94ln "},
      {"N\r\n\xa4\r\n",
       {"--from", "ISO-8859-15"},
       "tabulon-import: line 2, field 1 (N), character "
       "1: the value holds \xe2\x82\xac (U+20AC), "
       "which code page 437 has no character for"},
      {"N\r\nK\x94ln\r\n", {"--from", "CP437"}, "K\x94ln "},
      {"N\r\nK\x94ln\r\n", {"--from", "CP850"}, "K\x94ln "},
      // UTF-16 by its byte order mark, with or without --from.
      {std::string("\xff\xfeN\0\n\0\xe9\0\n\0", 10), {}, "\x82 "},
      {std::string("\xfe\xff\0N\0\n\0\xe9\0\n", 10), {"--from", "UTF-16"}, "\x82 "},
      {std::string("N\0\n\0\xe9\0\n\0", 8),
       {"--from", "UTF-16"},
       "tabulon-import: line 1: the file has no UTF-16 byte order mark; give --from UTF-16LE or "
       "UTF-16BE"},
      {"N\r\na\r\nb\x81\r\nc\r\n",
       {"--from", "WINDOWS-1252"},
       "tabulon-import: line 3: bytes that are no WINDOWS-1252 text (0x81)"},
      {"N\r\na\r\n",
       {"--from", "NO-SUCH-CODE"},
       "tabulon-import: --from: \"NO-SUCH-CODE\" is no encoding this system knows (iconv -l lists "
       "them)"},
  };
  for (const Case& c : cases) {
    // The set of the case before must go first, or the run would meet an existing set and the
    // check that a refusal leaves no E.DTA would find the old file.
    fs::remove("E.DTA");
    fs::remove("E.HDR");
    fs::remove("E.INX");
    writeFile("in.csv", c.bytes);
    std::vector<std::string> args = c.options;
    if (c.data.empty()) args.push_back("--replace");
    args.push_back("in.csv");
    args.push_back("E");
    ToolRun r = importing(args);
    if (c.data.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      // Byte 0x80 of WINDOWS-1252 is the euro sign and 0x93 an opening quotation mark; they become
      // EUR and a plain quotation mark.
      EXPECT_EQ(readFile("E.DTA"), "K\x94ln EUR\" ");
    } else if (c.data.rfind("tabulon-import: ", 0) == 0) {
      EXPECT_EQ(r.status, 1);
      // Only the first line is compared, so further lines after the refusal do not matter here.
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.data);
      EXPECT_FALSE(fs::exists("E.DTA"));
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(readFile("E.DTA"), c.data) << r.err;
    }
  }
}

TEST_F(DataToolsTest, ReplaceTransliteratesAndReportsWhatItChanged) {
  writeFile("in.csv",
            "NAME,NOTE\n\xc5\x81ukasz,\xe2\x80\x9chi\xe2\x80\x9d\nAnn,5 \xe2\x82\xac\n"
            "Bo,\xe4\xb8\xad\nCy,plain \xc3\xa9\n");
  ToolRun r = importing({"--replace", "in.csv", "R"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The fields are 6 and 7 wide, from "Lukasz" and "plain \x82", so a record takes 14 characters
  // with its closing blank. The \xc3\xa9 of the last line has a place in code page 437 (0x82) and
  // is not counted among the four changes.
  EXPECT_EQ(readFile("R.DTA"), "Lukasz\"hi\"    Ann   5 EUR   Bo    ?       Cy    plain \x82 ");
  EXPECT_EQ(r.err,
            "tabulon-import: 4 values changed to fit code page 437 (--replace), the first:\n"
            "tabulon-import:   line 2, field 1 (NAME): \"\xc5\x81ukasz\" became \"Lukasz\"\n"
            "tabulon-import:   line 2, field 2 (NOTE): \"\xe2\x80\x9chi\xe2\x80\x9d\" became "
            "\"\"hi\"\"\n"
            "tabulon-import:   line 3, field 2 (NOTE): \"5 \xe2\x82\xac\" became \"5 EUR\"\n"
            "tabulon-import:   line 4, field 2 (NOTE): \"\xe4\xb8\xad\" became \"?\"\n");
}

TEST_F(DataToolsTest, JoinLinesMakesEachLineBreakOneBlank) {
  writeFile("in.csv", "STREET,CITY\r\n\"Unit 4\r\nDockside\",\"A\nB\rC\"\r\nx,y\r\n");
  ToolRun r = importing({"--join-lines", "in.csv", "J"});
  ASSERT_EQ(r.status, 0) << r.err;
  // CRLF, a lone LF and a lone CR count as one break each, so the CRLF in "Unit 4" gives one blank
  // and not two. The widths, 15 and 5, are those of the joined values.
  EXPECT_EQ(readFile("J.DTA"), "Unit 4 DocksideA B C x              y     ");
}

TEST_F(DataToolsTest, EveryProblemOfTheFileInOneRun) {
  std::string csv = "NAME,CITY\n";
  for (int i = 0; i < 24; ++i)
    csv += "ok,K\xc3\xb6ln \xe2\x82\xac\n";
  csv += "a,b,c\n\"x\"y,z\n";
  writeFile("in.csv", csv);
  ToolRun r = importing({"in.csv", "P"});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines;
  std::istringstream in(r.err);
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  ASSERT_EQ(lines.size(), 22u) << r.err;
  EXPECT_EQ(lines[0],
            "tabulon-import: line 2, field 2 (CITY), character 6: the value holds \xe2\x82\xac "
            "(U+20AC), which code page 437 has no character for");
  EXPECT_EQ(lines[19].substr(0, 38), "tabulon-import: line 21, field 2 (CITY");
  EXPECT_EQ(lines[20], "tabulon-import: and 6 more problems (26 in all)");
  EXPECT_EQ(filesHere(), std::vector<std::string>{"in.csv"});
}

// A file that cannot be a data set is refused where that shows: the
// 10,000th record, the first 0 byte. A reader that went on would not end
// on /dev/zero.
TEST_F(DataToolsTest, ReadingStopsWhereTheFileIsRefused) {
  std::string csv = "N\n";
  for (int i = 0; i < 10000; ++i)
    csv += "x\n";
  csv += "\"open";  // never reached
  csv += std::string(1, '\0');
  writeFile("in.csv", csv);
  EXPECT_EQ(importing({"in.csv", "S"}).err,
            "tabulon-import: line 10001: more than 9999 records; an index can number at most "
            "9999\n");
  ToolRun zero = importing({"/dev/zero", "S"});
  EXPECT_EQ(zero.status, 1);
  EXPECT_EQ(zero.err,
            "tabulon-import: line 1: the file holds a 0 byte, so it is no text file (UTF-16 text "
            "needs a byte order mark, or --from UTF-16LE or UTF-16BE)\n");
  EXPECT_EQ(filesHere(), std::vector<std::string>{"in.csv"});
}

TEST(SortKeys, BlanksCaseAndAccentsAreIgnored) {
  // The values are code page 437 bytes: \x81 is u with an umlaut, \xe1 is sharp s and becomes
  // "ss", \x8e is A with an umlaut. Blanks at the ends vanish and a run inside becomes one, while
  // punctuation stays. The literal is split before "E" because E is a hexadecimal digit and would
  // be taken into the escape.
  struct Case {
    const char* value;
    const char* key;
  } cases[] = {
      {"  M\x81ller   Hans ", "muller hans"},
      {"STRA\xe1"
       "E",
       "strasse"},
      {"\x8e"
       "rger",
       "arger"},
      {"", ""},
      {"   ", ""},
      {"O'Neil-Smith", "o'neil-smith"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(import::textSortKey(codePage437(), c.value), c.key) << c.value;
}

TEST_F(DataToolsTest, SortOrdersTheIndexAndKeepsTheDataInFileOrder) {
  writeFile("in.csv",
            "LAST,FIRST,AGE#\n"
            "smith,Bo,40\n"
            "Adams,Cy,7\n"
            "  Smith,Al,100\n"
            "\xc3\x84rger,Di,-3\n"
            "adams,Ed,7\n");
  // Sorted by LAST, the keys are adams (2, 5), arger (4) and smith (1, 3). Adding FIRST settles
  // the ties: Cy before Ed, and Al (3) before Bo (1), which gives 25431.
  struct Case {
    const char* sort;
    const char* order;  // the record numbers of the index
  } cases[] = {
      {"LAST", "25413"},        // blanks, case and accents ignored; ties in file order
      {"last,first", "25431"},  // by name, case ignored
      {"3", "42513"},           // numeric: -3 < 7 = 7 < 40 < 100
      {"age", "42513"},         // the # may be left out
      {" AGE# , 2 ", "42513"},
  };
  for (const Case& c : cases) {
    ToolRun r = importing({"--force", "--sort", c.sort, "in.csv", "S"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string inx = readFile("S.INX"), order;
    // An index entry is 10 characters here and its last one is the record number, a single digit
    // with five records. The condition e + 10 < size leaves out the last entry, the one that
    // starts with "\": 60 characters give five rounds.
    for (size_t e = 0; e + 10 < inx.size(); e += 10)
      order += inx[e + 9];
    EXPECT_EQ(order, c.order) << c.sort;
    EXPECT_EQ(readFile("S.DTA").substr(0, 6), "smith ");
  }
  ToolRun bad = importing({"--force", "--sort", "CITY", "in.csv", "S"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "tabulon-import: --sort: \"CITY\" is no field name nor a number from 1 to 3\n");
}

// --- an existing set replaced -----------------------------------------------

struct StepFailure {};

// Starts each test with an old set S and a new.csv whose header and records differ from it, so
// that a mixture of old and new files cannot pass for either set. The bytes of the old files are
// kept for expectOldSet to compare.
class ReplaceTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    writeFile("old.csv", "A\nold\n");
    ASSERT_EQ(importing({"old.csv", "S"}).status, 0);
    // A replacement has to find this file as part of S despite the spelling, put it back under the
    // same name after a failure, and remove it after a success.
    fs::rename("S.INX", "s.inx");  // the old set's index under another spelling
    oldFiles = {readFile("S.HDR"), readFile("S.DTA"), readFile("s.inx")};
    writeFile("new.csv", "LONGER\nnew\nset\n");
  }
  void TearDown() override {
    // The hook is cleared even when a test ends early, because it would outlive the test and may
    // hold references to its local variables.
    replaceSetStepHook = nullptr;
    ProgramTest::TearDown();
  }
  void expectOldSet() {
    // The list of names is exact, so a journal, a linked-aside old file or a new file left behind
    // fails the check even when the three old files are intact.
    EXPECT_EQ(filesHere(),
              (std::vector<std::string>{"S.DTA", "S.HDR", "new.csv", "old.csv", "s.inx"}));
    EXPECT_EQ(readFile("S.HDR"), oldFiles[0]);
    EXPECT_EQ(readFile("S.DTA"), oldFiles[1]);
    EXPECT_EQ(readFile("s.inx"), oldFiles[2]);
  }
  std::vector<std::string> oldFiles;
};

// The journal written, three old files linked aside, three new ones
// renamed into place, the directory synced: a failure after any step
// leaves the old set.
constexpr int kSwapSteps = 8;

TEST_F(ReplaceTest, AFailureAtAnyStepLeavesTheOldSet) {
  // One set serves all the rounds: each failed import must restore it completely, or the next
  // round would start from something else. The steps add up as 1 + 3 + 3 + 1 = 8.
  for (int failAt = 1; failAt <= kSwapSteps; ++failAt) {
    replaceSetStepHook = [&](int step) {
      if (step == failAt) throw import::ImportError("step " + std::to_string(step) + " failed");
    };
    ToolRun r = importing({"--force", "new.csv", "S"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tabulon-import: step " + std::to_string(failAt) + " failed\n");
    expectOldSet();
  }
  replaceSetStepHook = nullptr;
  ASSERT_EQ(importing({"--force", "new.csv", "S"}).status, 0);
  // The success replaces the index under its standard spelling, so s.inx is gone and S.INX stands
  // in its place.
  EXPECT_EQ(filesHere(),
            (std::vector<std::string>{"S.DTA", "S.HDR", "S.INX", "new.csv", "old.csv"}));
  EXPECT_EQ(readFile("S.DTA"), "new set ");
}

// The same with a terminating signal: the tool ends by it, and the old set
// is back in place with nothing of the new one left.
TEST_F(ReplaceTest, ASignalAtAnyStepLeavesTheOldSet) {
  for (int signalAt = 1; signalAt <= kSwapSteps; ++signalAt) {
    // The signal has to end a process, so the import runs in a child and the parent looks at what
    // is left on disk. The handlers and the hook are set in the child only.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      cleanUpOnTerminatingSignals();
      replaceSetStepHook = [&](int step) {
        if (step == signalAt) std::raise(SIGTERM);
      };
      importing({"--force", "new.csv", "S"});
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must be ended by SIGTERM itself, not exit with a status after cleaning up. If no
    // signal was raised, the child would leave through _exit(0) and fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << signalAt;
    expectOldSet();
  }
}

// A kill in the middle of the swap (the header and the data file in place,
// the index not): the next reader finds the journal, puts the rest of the
// new set in place, says so, and reads the new set.
TEST_F(ReplaceTest, AKillHalfWayIsMendedByTheNextReader) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    replaceSetStepHook = [](int step) {
      // Steps 5 to 7 are the three renames, so step 6 leaves the header and the data file new and
      // the index still old. _exit runs no destructors and no exit handlers, so nothing undoes the
      // swap; the status 9 proves to the parent that the step was reached.
      if (step == 6) ::_exit(9);  // as SIGKILL: no clean-up
    };
    importing({"--force", "new.csv", "S"});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
  EXPECT_TRUE(fs::exists(kSwapJournalName));
  // An export is enough to finish the swap: it puts the index in place before it reads, which is
  // why both new records appear in its output.
  ToolRun r = exporting({"S", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "LONGER\r\nnew\r\nset\r\n");
  EXPECT_NE(r.err.find("tabulon-export: note: in \"" + dir().string() +
                       "\", an import that was stopped left S.HDR, S.DTA and S.INX half "
                       "replaced; the new files were put in place\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(filesHere(),
            (std::vector<std::string>{"S.DTA", "S.HDR", "S.INX", "new.csv", "old.csv"}));
}

// Another program holding the folder's lock: the wait ends (here after a
// fifth of a second) with a message that names the folder, and nothing is
// changed.
TEST_F(ReplaceTest, ALockHeldElsewhereEndsTheWaitWithAMessage) {
  lockWaitSeconds = 0.2;
  // A flock lock belongs to the open file description, not to the process, so this separate open
  // of the folder conflicts with the tool's own lock and the test can play the other program.
  const int other = ::open(".", O_RDONLY | O_DIRECTORY);
  // A shared lock, as a reader would hold, is enough to keep the import from replacing the set.
  ASSERT_EQ(::flock(other, LOCK_SH), 0);
  const std::string busy = "another program is using the data set in \"" + dir().string() + "\"";
  ToolRun r = importing({"--force", "new.csv", "S"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tabulon-import: " + busy), std::string::npos) << r.err;
  expectOldSet();
  // The same descriptor now turns its lock into an exclusive one, which holds back the export too.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  r = exporting({"S", "-"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tabulon-export: " + busy), std::string::npos) << r.err;
  ::close(other);
  // With the descriptor closed the lock is free, so the usual wait can come back and the same
  // import goes through.
  lockWaitSeconds = kLockWaitSeconds;
  EXPECT_EQ(importing({"--force", "new.csv", "S"}).status, 0);
}

// --- export -------------------------------------------------------------------

TEST_F(DataToolsTest, ExportWritesTheLiveEntriesInIndexOrder) {
  // Field 2 holds a value with a comma, one with a quote, one that ends in
  // a no-break space (255) and a short last record (0 bytes past the end).
  writeDataSet(
      "S", "NAME\r\n5\r\nNOTE, #\r\n4\r\n\x1a",
      std::string("Ann  a,b  ") + "Bo   \"q\"  " + "Cy   x\xff   " + "  Di 1" + "\x94\x81  " +
          "Eve",
      std::string("       5") + "/      1" + "       3" + "  x    2" + "       4" + "\\       ");
  ToolRun r = exporting({"S"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Index entries are 8 characters and name records 5, 3, 2 and 4. The entry starting with "/" is
  // passed over, so Ann is missing, and text before the number, as in "  x    2", does no harm.
  // Trailing blanks are cut, but leading ones stay, in quotes, and so does the no-break space.
  EXPECT_EQ(r.out,
            "NAME,\"NOTE, #\"\r\n"
            "Eve,\r\n"
            "Cy,x\xc2\xa0\r\n"
            "Bo,\"\"\"q\"\"\"\r\n"
            "\"  Di\",1\xc3\xb6\xc3\xbc\r\n");
  EXPECT_EQ(r.err, "tabulon-export: S: 4 records, 2 fields, --lengths 5,4\n");
  // With --keep-blanks the values keep their full widths, and the part of Eve's record that the
  // file lacks reads as blanks.
  ToolRun kept = exporting({"--keep-blanks", "S", "-"});
  EXPECT_EQ(kept.out.substr(0, 39), "NAME,\"NOTE, #\"\r\n\"Eve  \",\"    \"\r\n\"Cy   \"");
  // The byte order mark comes first, and the import reads past it.
  ToolRun marked = exporting({"--bom", "S", "S.CSV"});
  EXPECT_EQ(marked.status, 0) << marked.err;
  EXPECT_EQ(readFile("S.CSV"), "\xEF\xBB\xBF" + r.out);
  EXPECT_EQ(importing({"S.CSV", "BACK"}).status, 0);
  // Without --lengths the widths are measured from the CSV, so they shrink from 5 and 4 to 4 ("
  // Di") and 3.
  EXPECT_EQ(readFile("BACK.HDR"), "NAME\r\n4\r\nNOTE, #\r\n3\r\n\x1a");
}

TEST_F(DataToolsTest, ExportReportsRecordNumbersTheDataFileLacks) {
  writeDataSet("S", "A\r\n2\r\n\x1a", "a  b  c  ",
               std::string("     1") + "     0" + "    -2" + "     4" + "  9e99" + "     3" +
                   "/    0" + "\\     ");
  writeFile("out.csv", "kept");
  ToolRun r = exporting({"S", "out.csv"});
  EXPECT_EQ(r.status, 1);
  // All the bad entries are reported in one run, numbered from 1. The data file has three records
  // of 3 characters, so record 4 is past its end, while the 0 in the seventh entry is not reported
  // because that entry starts with "/".
  EXPECT_EQ(r.err,
            "tabulon-export: entry 2: record number 0 names no record\n"
            "tabulon-export: entry 3: record number -2 names no record\n"
            "tabulon-export: entry 4: record 4 is past the end of S.DTA, which holds 3 records\n"
            "tabulon-export: entry 5: the record number \"9e99\" is out of range\n"
            "tabulon-export: the index names records the data file does not have; nothing "
            "written\n");
  // The file that was there keeps its contents: the record numbers are checked before the output
  // is replaced.
  EXPECT_EQ(readFile("out.csv"), "kept");
  EXPECT_EQ(filesHere(), (std::vector<std::string>{"S.DTA", "S.HDR", "S.INX", "out.csv"}));
}

TEST_F(DataToolsTest, ExportRefusals) {
  writeDataSet("S", "A\r\n2\r\n\x1a", "a  ", std::string("     1") + "\\     ");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"T"}, 1, "tabulon-export: there is no file T.HDR\n"},
      {{"S.DTA"},
       1,
       "tabulon-export: \"S.DTA\" is no data set name: 1 to 8 letters, digits or "
       "!#$%&'()-@^_`{}~, without extension\n"},
      {{"S", "S.DTA"}, 1, "tabulon-export: \"S.DTA\" is a file of the data set itself\n"},
      {{"S", "no/such/dir.csv"},
       1,
       "tabulon-export: the directory \"" + (dir() / "no/such").string() + "\" does not exist\n"},
      {{},
       2,
       "tabulon-export: needs a data set name and a CSV file\nTry 'tabulon-export --help'.\n"},
      {{"--bogus", "S"},
       2,
       "tabulon-export: unknown option --bogus\nTry 'tabulon-export --help'.\n"},
  };
  for (const Case& c : cases) {
    ToolRun r = exporting(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  // With only the header present, the missing data file is the next one named.
  writeFile("T.HDR", "A\r\n2\r\n\x1a");
  EXPECT_EQ(exporting({"T"}).err, "tabulon-export: there is no file T.DTA\n");
  EXPECT_EQ(filesHere(), (std::vector<std::string>{"S.DTA", "S.HDR", "S.INX", "T.HDR"}));
  EXPECT_EQ(
      exporting({"--help"}).out.rfind("Usage: tabulon-export [--keep-blanks] [--bom] DATASET", 0),
      0u);
}

// --- the round trip -----------------------------------------------------------

// The lengths the export reports.
std::string reportedLengths(const std::string& err) {
  // The last "--lengths " is taken and the text after its 10 characters runs to the end of the
  // line: the report ending in "--lengths 5,4" gives "5,4". Without a report the result is empty.
  size_t at = err.rfind("--lengths ");
  return at == std::string::npos ? "" : err.substr(at + 10, err.find('\n', at) - at - 10);
}

// Exports `base`, imports the CSV with the reported lengths as ROUND and
// compares the three files byte for byte.
void expectRoundTrip(const std::string& base, const std::string& context) {
  ToolRun out = exporting({base, "round.csv"});
  ASSERT_EQ(out.status, 0) << out.err << context;
  // The files of an earlier round must go, or the import would meet an existing ROUND.
  fs::remove("ROUND.HDR");
  fs::remove("ROUND.DTA");
  fs::remove("ROUND.INX");
  // The lengths must be passed on because the CSV has lost the trailing blanks: a field 30 wide
  // that holds "a" would otherwise come back 1 wide.
  ToolRun in = importing({"--lengths", reportedLengths(out.err), "round.csv", "ROUND"});
  ASSERT_EQ(in.status, 0) << in.err << context << "\n" << readFile("round.csv");
  for (const char* ext : {".HDR", ".DTA", ".INX"}) {
    EXPECT_EQ(readFile("ROUND" + std::string(ext)), readFile(base + ext)) << ext << context << "\n"
                                                                          << readFile("round.csv");
  }
}

// Any data set the import tool makes without --sort (every record once, in
// order, nothing deleted) comes back byte for byte.
TEST_F(DataToolsTest, RoundTripOfRandomDataSets) {
  // The fixed seed gives the same sequence of numbers in each run, so a failing round can be
  // repeated.
  std::mt19937 random(1990);
  // The pieces are characters that quoting or trimming could spoil, and some that take more than
  // one byte in UTF-8. All fit code page 437, since the import below must succeed without
  // --replace. The blank is listed twice to come up more often.
  const std::vector<std::string> pieces = {
      "a",        "Z",        "0",        " ",        " ",
      ",",        ";",        "\"",       "'",        "#",
      "|",        "\\",       "\xc3\xa9", "\xc3\x9f", "\xe2\x96\x91",
      "\xc2\xa0", "\xc2\xa3", "~",        "x y"};
  auto text = [&](size_t most) {
    std::string s;
    size_t n = random() % (most + 1);
    for (size_t i = 0; i < n; ++i)
      s += pieces[random() % pieces.size()];
    return s;
  };
  for (int round = 0; round < 60; ++round) {
    size_t fields = round == 0 ? 41 : 1 + random() % 5;
    size_t records = random() % 12;
    std::string csv;
    for (size_t f = 0; f < fields; ++f) {
      std::string name;
      // A name is drawn again while it is empty, starts or ends with a blank, or starts with a
      // no-break space.
      while (name.empty() || name.front() == ' ' || name.back() == ' ' ||
             name.find("\xc2\xa0") == 0)
        name = text(6) + (random() % 3 == 0 ? "#" : "");
      csv += (f ? "," : "") + exporter::csvField(name);
    }
    csv += "\r\n";
    for (size_t r = 0; r < records; ++r) {
      std::string row;
      for (size_t f = 0; f < fields; ++f)
        row += (f ? "," : "") + exporter::csvField(text(8));
      // A row is empty only when its single field is empty; it is written as a quoted empty value
      // so that the line still stands for a record.
      csv += (row.empty() ? "\"\"" : row) + "\r\n";
    }
    writeFile("in.csv", csv);
    std::vector<std::string> args = {"--force", "in.csv", "SET"};
    if (random() % 2) {
      std::string lengths;
      // A value has at most 8 pieces of up to 3 characters, 24 in all, so widths of 30 to 34 hold
      // each value without --cut.
      for (size_t f = 0; f < fields; ++f)
        lengths += (f ? "," : "") + std::to_string(30 + random() % 5);
      args.insert(args.begin(), {"--lengths", lengths});
    }
    ToolRun made = importing(args);
    ASSERT_EQ(made.status, 0) << made.err << csv;
    expectRoundTrip("SET", " (round " + std::to_string(round) + ")");
  }
}

TEST_F(DataToolsTest, RoundTripOfTheExamples) {
  // The examples are copied into the working directory because the round trip writes its own files
  // beside them.
  for (const auto& e : fs::directory_iterator(TABULON_EXAMPLES_DIR))
    fs::copy(e.path(), e.path().filename());
  expectRoundTrip("ADDR", " ADDR");
  expectRoundTrip("ORDERS", " ORDERS");
}

// --- the progress line --------------------------------------------------------

TEST(Progress, OnlyOnATerminalAndOnlyAfterASecond) {
  double clock = 0;
  for (bool terminal : {false, true}) {
    std::ostringstream err;
    tools::ProgressSettings settings{terminal, [&] { return clock; }};
    // The clock is set back before the Progress object is made, so that both rounds count their
    // first second from 0.
    clock = 0;
    {
      tools::Progress p(err, "tool", "records", settings);
      // Nothing is shown at 0 seconds. The update at 1.5 is the first one printed, the one at 1.55
      // is dropped, and the one at 2, half a second after the last, is printed again.
      p.update(10);
      clock = 1.5;
      p.update(5000);
      clock = 1.55;
      p.update(5001);  // too soon after the last
      clock = 2;
      p.update(12000);
    }
    // The closing blanks come from the end of the Progress object, which is why the block ends
    // before this check. They number 19, the length of "tool: 12000 records", and wipe out the
    // line.
    EXPECT_EQ(err.str(),
              terminal ? "\rtool: 5000 records\rtool: 12000 records\r" + std::string(19, ' ') + "\r"
                       : "");
  }
}

}  // namespace
}  // namespace tabulon::test
