// tabulon-print against the program: for the same answers the same bytes,
// and its refusals and messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/data_tools.h"
#include "tests/harness.h"
#include "tools/print/per_record.h"
#include "tools/print/print_job.h"

namespace tabulon::test {
namespace {

namespace fs = std::filesystem;

// A data set of the bundled examples, its form, and the same selection twice:
// as keys at the program's selection questions and as --where conditions.
struct Job {
  const char* name;
  const char* dataSet;
  const char* form;
  const char* selectionKeys;
  std::vector<std::string> where;
};

void PrintTo(const Job& job, std::ostream* os) {
  *os << job.name;
}

// ADDR: FIRST LAST COMPANY STREET STREET2 ZIP CITY.
// ORDERS: ORDERNO DATE CUSTOMER STREET CITY ITEM QTY# PRICE# AMOUNT#.
const Job kJobs[] = {
    {"AddrLetter", "ADDR", "LETTER", "a", {}},
    {"AddrLabels", "ADDR", "LABELS", "a", {}},
    {"AddrEmptyLines", "ADDR", "EMPTYLN", "a", {}},
    {"OrdersInvoice", "ORDERS", "INVOICE", "a", {}},
    {"OrdersList", "ORDERS", "ORDLIST", "a", {}},
    {"CityEquals", "ADDR", "LETTER", "s0000003Portwick<Enter>", {"CITY=Portwick"}},
    // By number, a numeric field compared as a number ("9" < "10").
    {"QuantityAbove", "ORDERS", "ORDLIST", "s000000110<Enter>00", {"7>10"}},
    // Two conditions, one field named in other letters; text order.
    {"TwoConditions",
     "ORDERS",
     "INVOICE",
     "s004Alice Hartley<Enter>000002100<Enter>",
     {"amount#<100", "CUSTOMER<>Alice Hartley"}},
    // An empty value, and a value whose trailing blank is kept (so nothing
    // equals it).
    {"CompanyNotEmpty", "ADDR", "LABELS", "s004<Enter>0000", {"COMPANY<>"}},
    {"BlankKept", "ADDR", "LETTER", "s03Hartley <Enter>00000", {"LAST=Hartley "}},
    {"LastAfterM", "ADDR", "LABELS", "s01M<Enter>00000", {"LAST>M"}},
    // A letter beyond ASCII, typed as the keyboard gives it and in UTF-8.
    {"LetterBeyondAscii", "ADDR", "LETTER", "s03Mu<xA4>oz<Enter>00000", {"LAST=Mu\u00f1oz"}},
    // A name with a drive, in small letters, and one with an extension.
    {"DriveAndCase", "b:addr", "LABELS.FRM", "a", {}},
    // Lines past 76 and 80 columns (the 80-column rule of the printer).
    {"WideLines", "ADDR", "WIDE", "a", {}},
    // Values holding a 13 and a 10: the printer's 80-column rule counts them.
    {"LineEndsInValues", "CRLF", "LETTER", "a", {}},
    {"NoRecords", "EMPTY", "LABELS", "a", {}},
    {"AllDeleted", "GONE", "LABELS", "a", {}},
};

// A printer job's answers beside the selection.
struct PrinterMode {
  const char* name;
  bool formFeed;
  bool emphasized;
};
const PrinterMode kModes[] = {
    {"Normal", false, false},
    {"FormFeed", true, false},
    {"Emphasized", false, true},
    {"FormFeedEmphasized", true, true},
};

class PrintToolTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const auto& e : fs::directory_iterator(TABULON_EXAMPLES_DIR)) {
      const std::string ext = e.path().extension().string();
      if (ext == ".HDR" || ext == ".DTA" || ext == ".INX" || ext == ".FRM") {
        fs::copy_file(e.path(), dir() / e.path().filename());
      }
    }
    // 79 characters and a reference, then a line of 120.
    writeFile("WIDE.FRM", std::string(79, 'a') + "|-1\\\r\n" + std::string(40, 'b') + "|2\\" +
                              std::string(77, 'c') + "\r\n\\\r\n\x1a");
    const std::string header = readFile("ADDR.HDR");
    // ADDR with a 13 and a 10 in the FIRST of its first and last records
    // (137 bytes each: a mark, then FIRST, 12 wide), so that they are also
    // on the last screen.
    std::string values = readFile("ADDR.DTA");
    for (size_t record : {0, 24}) {
      values[record * 137 + 2] = '\r';
      values[record * 137 + 4] = '\n';
    }
    writeDataSet("CRLF", header, values, readFile("ADDR.INX"));
    writeDataSet("EMPTY", header, "", "\\" + std::string(17, ' '));
    // Two deleted entries, then the end.
    const std::string deleted = "/" + std::string(17, ' ');
    writeDataSet("GONE", header, readFile("ADDR.DTA"),
                 deleted + deleted + "\\" + std::string(17, ' '));
    ::setenv("TABULON_DRIVE_B", dir().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TABULON_DRIVE_B");
    ProgramTest::TearDown();
  }

  std::string setupKeys(const Job& job) {
    return std::string("2") + job.dataSet + "<Enter>" + job.form + "<Enter>";
  }
  // The print file of the program's disk job.
  std::string programPrintFile(const Job& job) {
    EXPECT_EQ(run(setupKeys(job) + "dPROGRAM<Enter>" + job.selectionKeys), RunEnd::WaitingForKey);
    EXPECT_NE(rowText(25).find("Press space bar to continue"), std::string::npos) << screenGrid();
    return readFile("PROGRAM.PRF");
  }
  // What the program's printer job sends to the printer.
  std::string programPrinterStream(const Job& job, const PrinterMode& mode) {
    fs::remove(printerFile());
    const std::string answers = std::string("p") + (mode.formFeed ? "y" : "n") +
                                (mode.emphasized ? "e" : "n") + "n" + job.selectionKeys + " ";
    EXPECT_EQ(run(setupKeys(job) + answers), RunEnd::WaitingForKey);
    EXPECT_NE(rowText(25).find("Press space bar to continue"), std::string::npos) << screenGrid();
    return fs::exists(printerFile()) ? readFile(printerFile()) : std::string();
  }

  // Runs tabulon-print; its standard output goes to STDOUT.TXT.
  int tool(std::vector<std::string> args) {
    const int fd = ::open("STDOUT.TXT", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::ostringstream err;
    const int status = print::printMain(args, fd, err);
    ::close(fd);
    messages = err.str();
    return status;
  }
  std::vector<std::string> jobArgs(const Job& job, std::vector<std::string> options,
                                   const std::string& output) {
    for (const std::string& w : job.where) {
      options.push_back("--where");
      options.push_back(w);
    }
    options.push_back(job.dataSet);
    options.push_back(job.form);
    options.push_back(output);
    return options;
  }
  // The files of the test directory that are no part of the fixture.
  std::vector<std::string> strayFiles() {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir())) {
      const std::string name = e.path().filename().string();
      if (name.rfind(".tabulon", 0) == 0) found.push_back(name);
    }
    return found;
  }

  std::string messages;
};

class PrintJobTest : public PrintToolTest, public ::testing::WithParamInterface<Job> {};

TEST_P(PrintJobTest, PrintFileIsTheProgramsToFileAndStandardOutput) {
  const Job& job = GetParam();
  const std::string expected = programPrintFile(job);
  ASSERT_FALSE(expected.empty());

  writeFile("TOOL.PRF", "an old print file\r\n\x1a");
  ASSERT_EQ(tool(jobArgs(job, {}, "TOOL.PRF")), 0) << messages;
  EXPECT_EQ(readFile("TOOL.PRF"), expected);
  ASSERT_EQ(tool(jobArgs(job, {}, "-")), 0) << messages;
  EXPECT_EQ(readFile("STDOUT.TXT"), expected);
  EXPECT_TRUE(strayFiles().empty());
}

// The screen rows above the status row (row 25).
std::string scrollingRows() {
  std::string rows;
  for (int r = 1; r < 25; ++r)
    rows += rowText(r) + "\n";
  return rows;
}

TEST_P(PrintJobTest, PrinterStreamIsTheProgramsInEveryMode) {
  const Job& job = GetParam();
  programPrintFile(job);
  const std::string diskScreen = scrollingRows();
  for (const PrinterMode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const std::string expected = programPrinterStream(job, mode);
    // Without form feeds the console shows the lines as a disk run does.
    if (!mode.formFeed) {
      EXPECT_EQ(scrollingRows(), diskScreen);
    }
    std::vector<std::string> options = {"--printer"};
    if (mode.formFeed) options.push_back("--form-feed");
    if (mode.emphasized) options.push_back("--emphasized");
    ASSERT_EQ(tool(jobArgs(job, options, "TOOL.OUT")), 0) << messages;
    EXPECT_EQ(readFile("TOOL.OUT"), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, PrintJobTest, ::testing::ValuesIn(kJobs),
                         [](const ::testing::TestParamInfo<Job>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(PrintToolTest, SummaryCountsReadAndPrintedRecords) {
  EXPECT_EQ(tool({"ADDR", "LETTER", "OUT.PRF"}), 0);
  EXPECT_EQ(messages, "Printed 25 of 25 records.\n");
  EXPECT_EQ(tool({"--where", "CITY=Portwick", "ADDR", "LETTER", "OUT.PRF"}), 0);
  EXPECT_EQ(messages, "Printed 9 of 25 records.\n");
  // Deleted entries are not read; an empty index prints nothing and says so.
  EXPECT_EQ(tool({"GONE", "LABELS", "OUT.PRF"}), 0);
  EXPECT_EQ(messages, "Printed 0 of 0 records.\n");
  EXPECT_EQ(tool({"EMPTY", "LABELS", "OUT.PRF"}), 0);
  EXPECT_EQ(messages, "Printed 0 of 0 records.\n");
  EXPECT_EQ(readFile("OUT.PRF"), "\x1a");
}

TEST_F(PrintToolTest, PrinterNamedByTheEnvironment) {
  const Job job = kJobs[0];
  const std::string expected = programPrinterStream(job, kModes[3]);
  const fs::path toolPrinter = dir() / "tool-printer.out";
  ::setenv("TABULON_PRINTER", toolPrinter.c_str(), 1);
  EXPECT_EQ(tool({"--printer", "--emphasized", "--form-feed", "ADDR", "LETTER", "@printer"}), 0)
      << messages;
  EXPECT_EQ(readFile(toolPrinter), expected);

  ::setenv("TABULON_PRINTER", (dir() / "no-such-dir" / "lp").c_str(), 1);
  EXPECT_EQ(tool({"--printer", "ADDR", "LETTER", "@printer"}), 1);
  EXPECT_EQ(messages, "tabulon-print: printer " + (dir() / "no-such-dir" / "lp").string() +
                          ": Printer unavailable (error 68)\n");
}

TEST_F(PrintToolTest, APrinterCommandIsWaitedForAndItsFailureIsTheJobs) {
  struct Case {
    const char* command;
    int status;
    const char* message;  // after "tabulon-print: printer COMMAND: "
  };
  const Case cases[] = {
      // Its file is whole when tabulon-print returns.
      {"|sleep 0.2; cat > got", 0, nullptr},
      {"|cat > /dev/null; exit 3", 1, "the printer command failed (exit status 3)\n"},
      {"|cat > /dev/null; echo one >&2; printf 'two\\033]0;x\\n' >&2; kill -9 $$", 1,
       "the printer command failed (killed by signal 9 (SIGKILL)); its last words:\n  one\n"
       "  two ]0;x\n"},
      {"|tabulon-no-such-command", 1, "Printer unavailable (error 68: "},
  };
  const std::string stream = [&] {
    ::setenv("TABULON_PRINTER", (dir() / "stream").c_str(), 1);
    EXPECT_EQ(tool({"--printer", "ADDR", "LETTER", "@printer"}), 0);
    return readFile("stream");
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ::setenv("TABULON_PRINTER", c.command, 1);
    EXPECT_EQ(tool({"--printer", "ADDR", "LETTER", "@printer"}), c.status);
    if (c.message == nullptr) {
      EXPECT_EQ(messages, "Printed 25 of 25 records.\n");
      EXPECT_EQ(readFile("got"), stream);
    } else {
      EXPECT_EQ(
          messages.rfind(std::string("tabulon-print: printer ") + c.command + ": " + c.message, 0),
          0u)
          << messages;
    }
  }
}

TEST_F(PrintToolTest, ATerminalGetsTheScreensSymbolsForControlBytes) {
  // A title, a clipboard write and a C1 introducer in the values.
  writeDataSet("CTRL", "NAME\r\n10\r\nCITY\r\n8\r\n\x1a",
               "\x1b]52;c;eA\x07\x9b"
               "31mRomax",
               " ...   1\\...    ");
  writeFile("TWO.FRM", "|1\\\r\n|2\\\r\n\\\r\n\x1a");
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  std::ostringstream err;
  EXPECT_EQ(print::printMain({"CTRL", "TWO"}, terminal, err), 0) << err.str();
  ::close(terminal);
  std::string shown;
  char buf[4096];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
    shown.append(buf, static_cast<size_t>(n));
  ::close(master);
  EXPECT_EQ(shown, "\u2190]52;c;eA\u2022\r\n\u00a231mRoma\r\n");
  // Into a file, the bytes as they are.
  EXPECT_EQ(tool({"CTRL", "TWO", "OUT.PRF"}), 0);
  EXPECT_EQ(readFile("OUT.PRF"),
            "\x1b]52;c;eA\x07\r\n\x9b"
            "31mRoma\r\n\x1a");
}

// Names of --split from hostile values, with a record's position.
TEST_F(PrintToolTest, SplitFilesStayInTheirFolderAndNeverOverwriteEachOther) {
  const std::string names[] = {"../up", "/root", "-rf",      ".hidden", "Smith",
                               "Smith", "",      "a\x1b]0b", "..",      "Smith"};
  std::string data;
  std::string index;
  for (size_t r = 0; r < std::size(names); ++r) {
    std::string value = names[r];
    value.resize(10, ' ');
    data += value + "Rome    x";
    char entry[32];
    std::snprintf(entry, sizeof entry, " ...%4zu", r + 1);
    index += entry;
  }
  writeDataSet("HOST", "NAME\r\n10\r\nCITY\r\n8\r\n\x1a", data, index + "\\...    ");
  writeFile("ONE.FRM", "|1\\\r\n\\\r\n\x1a");
  const auto before = std::distance(fs::directory_iterator(dir()), fs::directory_iterator());

  struct Case {
    const char* pattern;
    std::vector<std::string> files;
    const char* summary;
  };
  const Case cases[] = {
      {"out/{NAME}-{#:4}.txt",
       {"_._up-0001.txt", "_root-0002.txt", "_rf-0003.txt", "_hidden-0004.txt", "Smith-0005.txt",
        "Smith-0006.txt", "_-0007.txt", "a\u2190]0b-0008.txt", "_.-0009.txt", "Smith-0010.txt"},
       "Split into 10 files.\n"},
      {"out/{1}.prf",
       {"_._up.prf", "_root.prf", "_rf.prf", "_hidden.prf", "Smith.prf", "Smith-2.prf", "_.prf",
        "a\u2190]0b.prf", "_..prf", "Smith-3.prf"},
       "Split into 10 files; 2 names were taken already and got -2, -3 and so on.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    fs::remove_all("out");
    ASSERT_EQ(tool({"--split", c.pattern, "HOST", "ONE"}), 0) << messages;
    EXPECT_EQ(messages, std::string("Printed 10 of 10 records.\n") + c.summary);
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator("out"))
      found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected = c.files;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    // Each file is its record's print file, whole.
    EXPECT_EQ(readFile("out/" + c.files[4]), "Smith     \r\n\x1a");
    // Nothing beside out/ and the file of the standard output.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), before + 2);
  }
  // The combined output beside the split files.
  ASSERT_EQ(tool({"--split", "out/{#}", "HOST", "ONE", "ALL.PRF"}), 0) << messages;
  std::string parts;
  for (int r = 1; r <= 10; ++r) {
    const std::string one = readFile("out/" + std::to_string(r));
    parts += one.substr(0, one.size() - 1);
  }
  EXPECT_EQ(readFile("ALL.PRF"), parts + "\x1a");
  // A name past the file system's limit is cut, its end kept.
  print::SplitPattern pattern;
  FieldCatalog catalog;
  catalog.fieldCount = 1;
  catalog.fieldName[1] = "NAME";
  ASSERT_EQ(print::parseSplitPattern("x/{NAME}.txt", catalog, pattern), "");
  DataRecord record;
  record.bytes = std::string(300, 'n');
  record.length[1] = 300;
  const std::string cut = print::splitName(pattern, record, 1);
  EXPECT_LE(cut.size(), 2u + 255);
  EXPECT_EQ(cut.substr(cut.size() - 5), "n.txt");
}

// Split files waiting to be put in place hold no descriptor each: far more
// of them than the open-file limit allows fit in one batch, in two folders,
// and every one ends whole under its name with no temporary left over.
TEST_F(PrintToolTest, SplitFilesWaitingOutnumberTheOpenFileLimit) {
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  int highest = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(e.path().filename().string()));
  // The gaps below the highest descriptor filled: some 15 are left free.
  std::vector<int> fillers;
  for (int fd = 0; fd < highest && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
    fillers.push_back(fd);
  struct rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(highest) + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const int files = 400;
  print::SplitFiles split;
  int err = 0;
  for (int i = 0; i < files && err == 0; ++i)
    err = split.write((i % 2 ? "odd/" : "even/") + std::to_string(i), std::to_string(i));
  if (err == 0) err = split.commit();
  ::setrlimit(RLIMIT_NOFILE, &old);
  for (int fd : fillers)
    ::close(fd);
  ASSERT_EQ(err, 0) << std::strerror(err) << " at " << split.failedPath;
  for (const char* folder : {"odd", "even"}) {
    int found = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(readFile(e.path().string()), name);
      ++found;
    }
    EXPECT_EQ(found, files / 2) << folder;
  }
}

TEST_F(PrintToolTest, EachRecordToACommandWithItsValuesInTheEnvironment) {
  // The record's output on its standard input, the values beside it.
  const char* log =
      "printf '%s|%s|%s|%s|%s\\n' \"$TABULON_RECORD\" \"$TABULON_FIELD_LAST\" "
      "\"$TABULON_FIELD_7\" \"$TABULON_FILE\" \"$(wc -c)\" >> log";
  ASSERT_EQ(tool({"--where", "CITY=Portwick", "--limit", "2", "--split", "{#}.prf", "--each", log,
                  "ADDR", "LABELS"}),
            0)
      << messages;
  const std::string first = readFile("1.prf");
  EXPECT_EQ(readFile("log"), "1|Hartley|Portwick|1.prf|" + std::to_string(first.size()) +
                                 "\n2|Mu\u00f1oz|Portwick|2.prf|" +
                                 std::to_string(readFile("2.prf").size()) + "\n");
  EXPECT_EQ(messages, "Printed 2 of 2 records.\nSplit into 2 files.\n");

  // A command that fails stops the job at its record; with --keep-going
  // the job goes on and lists them.
  EXPECT_EQ(tool({"--each", "[ \"$TABULON_RECORD\" != 3 ] && cat > /dev/null", "ADDR", "LABELS",
                  "OUT.PRF"}),
            1);
  EXPECT_EQ(messages,
            "tabulon-print: the command of --each failed, the job stopped:\n"
            "  record 3 (FIRST=Brenda, LAST=Okafor): exit status 1\n"
            "tabulon-print: --from-record 3 goes on from the record in hand\n");
  EXPECT_FALSE(fs::exists("OUT.PRF"));
  // A job with failures leaves OUTPUT as any failed job does.
  writeFile("OUT.PRF", "old");
  EXPECT_EQ(tool({"--keep-going", "--from-record", "2", "--limit", "3", "--each",
                  "case $TABULON_RECORD in 2|4) kill -9 $$;; esac", "ADDR", "LABELS", "OUT.PRF"}),
            1);
  EXPECT_EQ(readFile("OUT.PRF"), "old");
  EXPECT_EQ(messages,
            "Printed 1 of 3 records; 2 failed.\n"
            "tabulon-print: the command of --each failed for 2 records:\n"
            "  record 2 (FIRST=José, LAST=Muñoz): killed by signal 9 (SIGKILL)\n"
            "  record 4 (FIRST=Thomas, LAST=Greenhalgh): killed by signal 9 (SIGKILL)\n");
}

TEST_F(PrintToolTest, DryRunWritesNothingAndLimitAndFromRecordPickTheRecords) {
  EXPECT_EQ(tool({"--dry-run", "--where", "CITY=Portwick", "--split", "out/{LAST}.txt", "--each",
                  "touch ran", "ADDR", "LABELS", "OUT.PRF"}),
            0);
  EXPECT_FALSE(fs::exists("out"));
  EXPECT_FALSE(fs::exists("ran"));
  EXPECT_FALSE(fs::exists("OUT.PRF"));
  EXPECT_TRUE(strayFiles().empty());
  EXPECT_EQ(messages.rfind("Dry run, nothing written: 9 of 25 records would be printed.\n"
                           "Split into 9 files, the first:\n"
                           "  out/Hartley.txt\n  out/Mu\u00f1oz.txt\n",
                           0),
            0u)
      << messages;
  EXPECT_NE(messages.find("Each record to: touch ran\nThe first record's output:\nAlice Hartley\n"),
            std::string::npos)
      << messages;

  // --from-record 3 --limit 2: the index's third and fourth records, as the
  // whole run prints them.
  ASSERT_EQ(tool({"--split", "{#}", "ADDR", "LABELS", "-"}), 0);
  const std::string all = readFile("STDOUT.TXT");
  ASSERT_EQ(tool({"--from-record", "3", "--limit", "2", "ADDR", "LABELS", "PART.PRF"}), 0);
  EXPECT_EQ(messages, "Printed 2 of 2 records.\n");
  EXPECT_EQ(readFile("PART.PRF"), readFile("3").substr(0, readFile("3").size() - 1) +
                                      readFile("4").substr(0, readFile("4").size() - 1) + "\x1a");
  EXPECT_NE(all.find(readFile("PART.PRF").substr(0, 40)), std::string::npos);
}

TEST_F(PrintToolTest, Utf8LinesEndWithLineFeeds) {
  const Job job = kJobs[0];
  const std::string printFile = programPrintFile(job);
  ASSERT_EQ(tool({"--utf8", "ADDR", "LETTER", "LETTER.TXT"}), 0) << messages;
  const std::string text = readFile("LETTER.TXT");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\x1a'), std::string::npos);
  // One LF for every CR LF of the print file; the names as the CSV file
  // spells them in UTF-8.
  size_t lines = 0;
  for (size_t at = printFile.find("\r\n"); at != std::string::npos;
       at = printFile.find("\r\n", at + 2))
    ++lines;
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), lines);
  EXPECT_NE(text.find("Dear Jos\u00e9,\n"), std::string::npos);
  EXPECT_NE(text.find("Mu\u00f1oz Imports\n"), std::string::npos);
  EXPECT_EQ(text.find("\x82"), std::string::npos);
}

// The set's folder gives the code page: of the --where value, of --utf8 and
// of the names --check shows.
TEST_F(PrintToolTest, TheSetsFolderGivesTheCodePage) {
  fs::create_directory("nordic");
  ::setenv("TABULON_DRIVE_N", (dir() / "nordic").c_str(), 1);
  writeFile("nordic/in.csv", "NAVN,BY\nS\u00f8ren \u00d8stergaard,\u00c5rhus\nPer,Ribe\n");
  ASSERT_EQ(importing({"--codepage", "865", "nordic/in.csv", "N:KUNDER"}).status, 0);
  writeFile("nordic/BREV.FRM", "K\x91re |-1\\\r\ni |-2\\\r\n|3\\\r\n\\\r\n\x1a");
  EXPECT_EQ(tool({"--utf8", "--where", "BY=\u00c5rhus", "N:KUNDER", "N:BREV", "OUT.TXT"}), 0)
      << messages;
  EXPECT_EQ(readFile("OUT.TXT"), "K\u00e6re S\u00f8ren \u00d8stergaard\ni \u00c5rhus\n|3\\\n");
  EXPECT_EQ(tool({"--where", "BY=\u00d8", "N:KUNDER", "N:BREV", "OUT.PRF"}), 0) << messages;
  EXPECT_EQ(tool({"--where", "BY=\u20ac", "N:KUNDER", "N:BREV", "OUT.PRF"}), 2) << messages;
  ::unsetenv("TABULON_DRIVE_N");
}

TEST_F(PrintToolTest, WrongUsageIsStatusTwoAndWritesNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"ADDR"}, "needs a data set, a form and at most one OUTPUT"},
      {{"ADDR", "LETTER", "A", "B"}, "needs a data set, a form and at most one OUTPUT"},
      {{"--bold", "ADDR", "LETTER", "OUT.PRF"}, "unknown option --bold"},
      {{"--emphasized", "ADDR", "LETTER", "OUT.PRF"}, "--emphasized needs --printer"},
      {{"--form-feed", "ADDR", "LETTER", "OUT.PRF"}, "--form-feed needs --printer"},
      {{"--utf8", "--printer", "ADDR", "LETTER", "OUT.PRF"},
       "--utf8 is for the print file, not --printer"},
      {{"ADDR", "LETTER", "@printer"}, "@printer takes the printer stream: add --printer"},
      {{"ADDR", "LETTER", "OUT.PRF", "--where"}, "--where needs a condition such as CITY=Paris"},
      {{"--where", "CITY", "ADDR", "LETTER", "OUT.PRF"},
       "--where CITY: needs FIELD=VALUE, FIELD<>VALUE, FIELD<VALUE or FIELD>VALUE"},
      {{"--where", "=Paris", "ADDR", "LETTER", "OUT.PRF"},
       "--where =Paris: needs FIELD=VALUE, FIELD<>VALUE, FIELD<VALUE or FIELD>VALUE"},
      {{"--where", "TOWN=Paris", "ADDR", "LETTER", "OUT.PRF"},
       "--where TOWN=Paris: the data set ADDR has no field TOWN"},
      {{"--where", "8=Paris", "ADDR", "LETTER", "OUT.PRF"},
       "--where 8=Paris: the data set ADDR has no field 8"},
      {{"--where", "CITY=Paris", "--where=7<>Rome", "ADDR", "LETTER", "OUT.PRF"},
       "--where 7<>Rome: one condition per field, and CITY has one already"},
      {{"--where", "ZIP=PW1 2AB 3CD", "ADDR", "LETTER", "OUT.PRF"},
       "--where ZIP=PW1 2AB 3CD: the value is longer than the field ZIP (8 characters)"},
      {{"--where", "CITY=Z\xe2\x82\xacrich", "ADDR", "LETTER", "OUT.PRF"},
       "--where CITY=Z\xe2\x82\xacrich: the value holds a character the comparison question "
       "does not take (letters, digits, blanks and punctuation only)"},
      {{"--where", "CITY=\tPortwick", "ADDR", "LETTER", "OUT.PRF"},
       "--where CITY=U+0009Portwick: the value holds a character the comparison question "
       "does not take (letters, digits, blanks and punctuation only)"},
      {{"ADDR", "LETTER", "ADDR.DTA"}, "ADDR.DTA is one of the job's input files; not overwritten"},
      {{"--limit", "0", "ADDR", "LETTER", "OUT.PRF"}, "--limit needs a number of 1 or more, not 0"},
      {{"--from-record=x", "ADDR", "LETTER", "OUT.PRF"},
       "--from-record needs a number of 1 or more, not x"},
      {{"--from-record", "27", "ADDR", "LETTER", "OUT.PRF"},
       "--from-record 27: the index of ADDR has 25 entries"},
      {{"--keep-going", "ADDR", "LETTER", "OUT.PRF"}, "--keep-going needs --each or --mail"},
      {{"--attach", "x", "ADDR", "LETTER", "OUT.PRF"}, "--attach needs --mail"},
      {{"--mail", "MAIL", "--each", "true", "ADDR", "LETTER"}, "--mail does not go with --each"},
      {{"--mail", "MAIL", "--attach-pdf", "pdf/{LAST}.pdf", "ADDR", "LETTER"},
       "--attach-pdf pdf/{LAST}.pdf: names an attachment, no folder"},
      {{"--split", "out/{TOWN}.txt", "ADDR", "LETTER", "OUT.PRF"},
       "--split out/{TOWN}.txt: {TOWN}: no such field"},
      {{"--split", "out/{LAST.txt", "ADDR", "LETTER", "OUT.PRF"},
       "--split out/{LAST.txt: a \"{\" without its \"}\""},
      {{"--split", "{#:x}", "ADDR", "LETTER", "OUT.PRF"},
       "--split {#:x}: {#:x}: a width of 1 to 99 digits after \"#:\""},
      {{"--split", "out/", "ADDR", "LETTER", "OUT.PRF"},
       "--split out/: ends with \"/\": no file name"},
      {{"--split", "{#:0}", "ADDR", "LETTER", "OUT.PRF"},
       "--split {#:0}: {#:0}: a width of 1 to 99 digits after \"#:\""},
      {{"--split", "{#:100}", "ADDR", "LETTER", "OUT.PRF"},
       "--split {#:100}: {#:100}: a width of 1 to 99 digits after \"#:\""},
      // Split names typed as a data set's or a form's, in any letter case.
      {{"--split", "addr.Dta", "ADDR", "LETTER", "OUT.PRF"},
       "--split addr.Dta: its files would be named as a data set's or a form's (.HDR, .DTA, "
       ".INX, .FRM)"},
      {{"--dry-run", "--split", "./{LAST}.frm", "ADDR", "LETTER"},
       "--split ./{LAST}.frm: its files would be named as a data set's or a form's (.HDR, "
       ".DTA, .INX, .FRM)"},
  };
  const std::string data = readFile("ADDR.DTA");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(tool(c.args), 2);
    EXPECT_EQ(messages,
              std::string("tabulon-print: ") + c.message + "\nTry 'tabulon-print --help'.\n");
    EXPECT_FALSE(fs::exists("OUT.PRF"));
  }
  EXPECT_EQ(readFile("ADDR.DTA"), data);
  EXPECT_TRUE(strayFiles().empty());
  EXPECT_EQ(tool({"--help"}), 0);
  EXPECT_EQ(readFile("STDOUT.TXT").rfind("Usage: tabulon-print [options] DATASET FORM", 0), 0u);
}

TEST_F(PrintToolTest, FileTroubleNamesTheFileAndKeepsTheOldOutput) {
  // A header whose last field has no length line; an index naming record 0;
  // a form that is a directory.
  writeDataSet("SHORT", "NAME\r\n10\r\nCITY\r\n\x1a", "", "");
  writeDataSet("ZERO", readFile("ADDR.HDR"), readFile("ADDR.DTA"),
               std::string(14, ' ') + "   0" + "\\" + std::string(17, ' '));
  fs::create_directory("DIR.FRM");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"ADDR", "NOPE", "OUT.PRF"}, "NOPE.FRM: File not found (error 53)"},
      {{"NONE", "LETTER", "OUT.PRF"}, "NONE.HDR: File not found (error 53)"},
      {{"C:ADDR", "LETTER", "OUT.PRF"}, "C:ADDR.HDR: Disk not ready (error 71)"},
      {{"AD/DR", "LETTER", "OUT.PRF"}, "AD/DR.HDR: Bad file name (error 64)"},
      {{"SHORT", "LETTER", "OUT.PRF"}, "SHORT.HDR: File ends too early (error 62)"},
      {{"ZERO", "LETTER", "OUT.PRF"}, "ZERO.DTA: Bad record number (error 63)"},
      {{"ADDR", "DIR", "OUT.PRF"}, "DIR.FRM: File not found (error 53)"},
      {{"ADDR", "LETTER", "no-such-dir/OUT.PRF"},
       "no-such-dir/OUT.PRF: Disk not ready (error 71: No such file or directory)"},
      {{"ADDR", "LETTER", "."}, ".: Access denied (error 75: it is a directory)"},
  };
  const std::string old = "an old print file\r\n\x1a";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    writeFile("OUT.PRF", old);
    EXPECT_EQ(tool(c.args), 1);
    EXPECT_EQ(messages, std::string("tabulon-print: ") + c.message + "\n");
    EXPECT_EQ(readFile("OUT.PRF"), old);
    EXPECT_TRUE(strayFiles().empty());
    EXPECT_EQ(openFileCount(), 0);
  }
}

TEST_F(PrintToolTest, StoppedRunKeepsTheOldOutput) {
  const std::string old = "an old print file\r\n\x1a";
  writeFile("OUT.PRF", old);
  print::stopOnSignal();
  std::raise(SIGTERM);
  const int status = tool({"ADDR", "LETTER", "OUT.PRF"});
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    std::signal(sig, SIG_DFL);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(messages, "Printed 0 of 0 records before stopped.\n");
  EXPECT_EQ(readFile("OUT.PRF"), old);
  EXPECT_TRUE(strayFiles().empty());
  // The stop is taken once.
  EXPECT_EQ(tool({"ADDR", "LETTER", "OUT.PRF"}), 0);
}

TEST_F(PrintToolTest, CheckListsTheFormsMisfitsAndItsStatusSaysSo) {
  // The bundled forms fit their data sets.
  for (const char* job :
       {"ADDR LETTER", "ADDR LABELS", "ADDR EMPTYLN", "ORDERS INVOICE", "ORDERS ORDLIST"}) {
    const std::string names = job;
    const size_t blank = names.find(' ');
    EXPECT_EQ(tool({"--check", names.substr(0, blank), names.substr(blank + 1)}), 0) << job;
    EXPECT_EQ(messages, "") << job;
  }
  // LAST is 16 wide in ADDR: 7 columns with text after them are too few, a
  // fill to 18 too many.
  writeFile("MISFIT.FRM",
            "Dear |-2\\~~~, and\r\n|2\\" + std::string(15, '~') + "\r\n|9\\\r\n\\\r\n\x1a");
  EXPECT_EQ(tool({"--check", "ADDR", "MISFIT"}), 1);
  EXPECT_EQ(messages,
            "MISFIT.FRM line 1: LAST is 16 wide, the form leaves room for 7: the text after it is "
            "overwritten\n"
            "MISFIT.FRM line 2: LAST is 16 wide, the form leaves room for 18: the rest of its ~ "
            "fill is printed\n"
            "MISFIT.FRM line 3: |9\\ names no field of ADDR (7 fields): it is printed as typed\n");
  EXPECT_EQ(readFile("STDOUT.TXT"), "");
  EXPECT_EQ(tool({"--check", "ADDR", "MISFIT", "OUT.PRF"}), 2);
}

TEST(PrintWhereTest, SplitsAtTheFirstOperator) {
  struct Case {
    const char* text;
    const char* field;
    ConditionOp op;
    const char* value;
  };
  const Case cases[] = {
      {"CITY=Paris", "CITY", ConditionOp::Equal, "Paris"},
      {"CITY<>Paris", "CITY", ConditionOp::NotEqual, "Paris"},
      {"QTY#<10", "QTY#", ConditionOp::Less, "10"},
      {"QTY#>10", "QTY#", ConditionOp::Greater, "10"},
      {"NAME=a=b<>c", "NAME", ConditionOp::Equal, "a=b<>c"},
      {"NAME<=x", "NAME", ConditionOp::Less, "=x"},
      {"NAME>=x", "NAME", ConditionOp::Greater, "=x"},
      {" 3 = two  ", "3", ConditionOp::Equal, " two  "},
      {"NAME=", "NAME", ConditionOp::Equal, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    print::WhereCondition where;
    ASSERT_TRUE(print::parseWhere(c.text, where));
    EXPECT_EQ(where.field, c.field);
    EXPECT_EQ(where.op, c.op);
    EXPECT_EQ(where.value, c.value);
  }
  print::WhereCondition where;
  EXPECT_FALSE(print::parseWhere("CITY", where));
  EXPECT_FALSE(print::parseWhere("<>x", where));
  EXPECT_FALSE(print::parseWhere("  =x", where));
}

TEST(PrintWhereTest, FieldByNameThenNumberThenLetterCase) {
  FieldCatalog catalog;
  catalog.fieldCount = 4;
  catalog.fieldName[1] = "NAME";
  catalog.fieldName[2] = "3";
  catalog.fieldName[3] = "City";
  catalog.fieldName[4] = "CITY";
  EXPECT_EQ(print::findField(catalog, "NAME"), 1);
  EXPECT_EQ(print::findField(catalog, "name"), 1);
  EXPECT_EQ(print::findField(catalog, "3"), 2);  // the name goes first
  EXPECT_EQ(print::findField(catalog, "1"), 1);
  EXPECT_EQ(print::findField(catalog, "04"), 4);
  EXPECT_EQ(print::findField(catalog, "5"), 0);
  EXPECT_EQ(print::findField(catalog, "0"), 0);
  EXPECT_EQ(print::findField(catalog, "CITY"), 4);
  EXPECT_EQ(print::findField(catalog, "city"), 0);  // two fields have it
}

namespace chunked {

// ADDR's 25 records 80 times over, indexed in a shuffled order with every
// seventh entry deleted: enough records for the run in chunks to write
// several chunks, records going on from one to the next.
struct BigSet {
  std::string values;
  std::vector<std::string> entries;
};

BigSet bigSet(const std::string& addr) {
  BigSet set;
  for (int i = 0; i < 80; ++i)
    set.values += addr;
  const int records = static_cast<int>(set.values.size() / 137);
  for (int i = 0; i < records; ++i) {
    const int record = 1 + (i * 7919) % records;  // 7919 is prime: every record once
    std::string number = std::to_string(record);
    number.insert(0, 4 - number.size(), ' ');
    set.entries.push_back((i % 7 == 3 ? "/" : " ") + std::string(13, ' ') + number);
  }
  return set;
}

std::string indexOf(const std::vector<std::string>& entries, bool endEntry = true) {
  std::string index;
  for (const std::string& e : entries)
    index += e;
  return endEntry ? index + "\\" + std::string(17, ' ') : index;
}

}  // namespace chunked

// The run to a file goes in chunks; a --limit runs record by record. Both
// must give the same bytes, counts and failures.
TEST_F(PrintToolTest, RunInChunksIsTheRunRecordByRecord) {
  const chunked::BigSet set = chunked::bigSet(readFile("ADDR.DTA"));
  const std::string header = readFile("ADDR.HDR");
  writeDataSet("BIG", header, set.values, chunked::indexOf(set.entries));
  const std::vector<std::vector<std::string>> jobs = {
      {"BIG", "LETTER"},
      {"--utf8", "BIG", "LETTER"},
      {"--where", "CITY=Portwick", "BIG", "LETTER"},
      {"--from-record", "1234", "BIG", "EMPTYLN"},
  };
  for (const std::vector<std::string>& job : jobs) {
    SCOPED_TRACE(job.front());
    std::vector<std::string> chunks = job;
    chunks.push_back("CHUNKS.PRF");
    std::vector<std::string> single = job;
    single.insert(single.begin(), {"--limit", "100000"});
    single.push_back("SINGLE.PRF");
    ASSERT_EQ(tool(chunks), 0) << messages;
    const std::string chunkMessages = messages;
    ASSERT_EQ(tool(single), 0) << messages;
    EXPECT_EQ(chunkMessages, messages);
    EXPECT_GT(readFile("SINGLE.PRF").size(), size_t{256} << 10);  // more than a chunk
    EXPECT_EQ(readFile("CHUNKS.PRF"), readFile("SINGLE.PRF"));
  }

  // The file's blocks are taken as it is written: where the first records
  // all match and the later ones do not, none lie beyond its end. The
  // chunk of the entries that do not match ends by their number.
  std::vector<std::string> dense;
  for (int i = 0; i < 10000; ++i) {
    const int record = i < 400 ? 1 : 2 + i % 24;  // record 1: Alice Hartley
    const std::string number = std::to_string(record);
    dense.push_back(std::string(14 + 4 - number.size(), ' ') + number);
  }
  writeDataSet("DENSE", header, readFile("ADDR.DTA"), chunked::indexOf(dense));
  ASSERT_EQ(tool({"--where", "LAST=Hartley", "DENSE", "LETTER", "CHUNKS.PRF"}), 0) << messages;
  EXPECT_EQ(messages, "Printed 400 of 10000 records.\n");
  ASSERT_EQ(tool({"--limit", "100000", "--where", "LAST=Hartley", "DENSE", "LETTER", "SINGLE.PRF"}),
            0);
  EXPECT_EQ(readFile("CHUNKS.PRF"), readFile("SINGLE.PRF"));
  struct stat st {};
  ASSERT_EQ(::stat("CHUNKS.PRF", &st), 0);
  EXPECT_LE(st.st_blocks * 512, st.st_size + 8192);

  // Failures far into the run: a record number 0, an index without its end
  // entry (the entry after it names record 0), a data file cut short (its
  // records read as bytes of 0).
  std::vector<std::string> zero = set.entries;
  zero[1500] = std::string(14, ' ') + "   0";
  const struct {
    const char* name;
    std::string values;
    std::string index;
  } failing[] = {
      {"ZERO", set.values, chunked::indexOf(zero)},
      {"NOEND", set.values, chunked::indexOf(set.entries, false)},
      {"CUT", set.values.substr(0, set.values.size() / 2), chunked::indexOf(set.entries)},
  };
  for (const auto& f : failing) {
    SCOPED_TRACE(f.name);
    writeDataSet(f.name, header, f.values, f.index);
    writeFile("CHUNKS.PRF", "old\r\n\x1a");
    writeFile("SINGLE.PRF", "old\r\n\x1a");
    const int chunkStatus = tool({f.name, "LETTER", "CHUNKS.PRF"});
    const std::string chunkMessages = messages;
    EXPECT_EQ(tool({"--limit", "100000", f.name, "LETTER", "SINGLE.PRF"}), chunkStatus);
    EXPECT_EQ(chunkMessages, messages);
    EXPECT_EQ(readFile("CHUNKS.PRF"), readFile("SINGLE.PRF"));
    EXPECT_TRUE(strayFiles().empty());
    EXPECT_EQ(openFileCount(), 0);
  }
}

}  // namespace
}  // namespace tabulon::test
