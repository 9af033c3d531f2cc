// The printer in output runs: steps gathered and sent in large pieces, the
// user's way out at a printer message, printers that never answer or never
// have space, and printer commands.
#include "platform/printer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "common/failure.h"
#include "platform/console.h"
#include "platform/faults.h"
#include "platform/key_script.h"
#include "tests/harness.h"

namespace tabulon::test {
namespace {

namespace fs = std::filesystem;

// The printer job of RecoveryLocationTest's data: ADDR of two records, form
// feeds and emphasized print. Its steps: ESC E, two lines, a form feed, two
// lines, a form feed, ESC F.
const char* const kEmphasizedJob = "2ADDR<Enter>LETTER<Enter>pyena ";
const char* const kPlainJob = "2ADDR<Enter>LETTER<Enter>pnnna ";
const std::string kDashes(79, '-');

class PrinterTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ::signal(SIGPIPE, SIG_IGN);
    writeDataSet("ADDR", "NAME\r\n10\r\nCITY\r\n8\r\n\x1a",
                 "Ann       Paris   xBob       Rome    x", " ...   1 ...   2\\...    ");
    writeFile("LETTER.FRM", "Dear |-1\\~~~~~~,\r\n|2\\~~~~~\r\n\\\r\n\x1a");
  }

  // A data set BIG of `records` records and a form of 20 lines of 70
  // characters: about 1.4 KB of printer bytes a record.
  void writeBigJob(int records) {
    std::string data;
    std::string index;
    char text[32];
    for (int r = 1; r <= records; ++r) {
      std::snprintf(text, sizeof text, "N%-9dC%-7dx", r, r);
      data += text;
      std::snprintf(text, sizeof text, " ...%4d", r);
      index += text;
    }
    writeDataSet("BIG", "NAME\r\n10\r\nCITY\r\n8\r\n\x1a", data, index + "\\...    ");
    std::string form;
    for (int line = 0; line < 20; ++line)
      form += "|1\\~~~~~~~~ " + std::string(59, static_cast<char>('a' + line)) + "\r\n";
    writeFile("BIG.FRM", form + "\\\r\n\x1a");
  }

  bool screenShows(std::string_view text) {
    for (int r = 1; r <= 25; ++r) {
      if (rowText(r).find(text) != std::string::npos) return true;
    }
    return false;
  }
  int messagesShown() {
    int n = 0;
    for (int r = 1; r <= 25; ++r)
      n += rowText(r).rfind("...Printer not ready...Correct and press space bar", 0) == 0;
    return n;
  }
};

TEST_F(PrinterTest, EscapeAtThePrinterMessageStopsTheRunAtTheFailedStep) {
  struct Case {
    const char* what;
    int call;  // the printer call that fails
    const char* keys;
    const char* printed;  // what reached the printer
    const char* summary;
    int messageRow;
    const char* rowAbove;  // the console line of the failed step, or ""
  };
  const Case cases[] = {
      {"emphasis on", 1, "<Esc>", "", "*** Printed 0  of  0  records before stopped.", 23, ""},
      {"the first line of the second record", 5, "<Idle><Idle><Esc>",
       "\033EDear Ann,\r\nParis   \r\n\f", "*** Printed 1  of  1  records before stopped.", 5,
       "Dear Bob,"},
      {"emphasis off", 8, "<Idle><Idle><Esc>",
       "\033EDear Ann,\r\nParis   \r\n\fDear Bob,\r\nRome    \r\n\f",
       "*** Printed 2  of  2  records before stopped.", 7, kDashes.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(printerFile());
    console().reset();
    clearFaults();
    state = std::make_unique<ProgramState>();
    injectFault(FaultStep::Printer, c.call, kErrDeviceFault);
    EXPECT_EQ(run(std::string(kEmphasizedJob) + c.keys), RunEnd::WaitingForKey);
    EXPECT_EQ(readFile(printerFile()), c.printed);
    EXPECT_TRUE(screenShows(c.summary)) << screenGrid();
    if (*c.rowAbove != '\0') {
      // Nothing of the dropped steps on the console: the failed step's line,
      // the message, then the summary.
      EXPECT_EQ(rowText(c.messageRow).substr(0, 20), "...Printer not ready");
      EXPECT_EQ(rowText(c.messageRow - 1).rfind(c.rowAbove, 0), 0u) << screenGrid();
      EXPECT_EQ(rowText(c.messageRow + 2).rfind(c.summary, 0), 0u) << screenGrid();
      EXPECT_EQ(messagesShown(), 1) << screenGrid();
    }
  }
}

TEST_F(PrinterTest, APrinterThatDoesNotAnswerForFiveSecondsShowsTheMessage) {
  // 92 tries of the first line find the printer busy: 91 ticks (5 seconds)
  // of silent repeats, then the message; the space bar sends the line again.
  for (int call = 1; call <= 92; ++call)
    injectFault(FaultStep::Printer, call, kErrDeviceTimeout);
  EXPECT_EQ(run(std::string(kPlainJob) + "<Idle><Idle> "), RunEnd::WaitingForKey);
  EXPECT_EQ(virtualTicks(), 91u);
  EXPECT_EQ(rowText(1).substr(0, 9), "Dear Ann,");
  EXPECT_EQ(rowText(2).substr(0, 20), "...Printer not ready");
  EXPECT_EQ(rowText(3).substr(0, 9), "Paris    ");
  EXPECT_TRUE(screenShows("*** Printed 2  of  2  records.")) << screenGrid();
  EXPECT_EQ(readFile(printerFile()), "Dear Ann,\r\nParis   \r\nDear Bob,\r\nRome    \r\n");
  EXPECT_EQ(beeps(), 2u);

  // 91 tries: the printer answers just in time, silently.
  console().reset();
  resetVirtualClock();
  fs::remove(printerFile());
  state = std::make_unique<ProgramState>();
  for (int call = 1; call <= 91; ++call)
    injectFault(FaultStep::Printer, call, kErrDeviceTimeout);
  EXPECT_EQ(run(std::string(kPlainJob) + "<Idle><Idle>"), RunEnd::WaitingForKey);
  EXPECT_EQ(virtualTicks(), 91u);
  EXPECT_EQ(messagesShown(), 0) << screenGrid();
  EXPECT_TRUE(screenShows("*** Printed 2  of  2  records.")) << screenGrid();
}

TEST(PrinterCodes, HostErrorsBecomePrinterCodes) {
  const std::pair<int, int> cases[] = {
      {EAGAIN, 24}, {EBUSY, 24}, {ETIMEDOUT, 24}, {ENOSPC, 27},
      {EDQUOT, 27}, {EFBIG, 27}, {EPIPE, 25},     {EIO, 25},
  };
  for (const auto& [err, code] : cases)
    EXPECT_EQ(printerFailureCode(err), code) << err;
}

TEST_F(PrinterTest, PrintersThatNeverTakeTheBytesCanBeLeft) {
  // No space for ever, and a named pipe that nobody reads: the space bar
  // tries again (and fails again), Escape stops the run.
  ASSERT_EQ(::mkfifo((dir() / "lp").c_str(), 0600), 0);
  for (const char* printer : {"/dev/full", "lp"}) {
    SCOPED_TRACE(printer);
    if (!fs::exists(printer)) continue;
    ::setenv("TABULON_PRINTER", printer, 1);
    console().reset();
    state = std::make_unique<ProgramState>();
    EXPECT_EQ(run(std::string(kPlainJob) + "<Idle><Idle> <Esc>"), RunEnd::WaitingForKey);
    EXPECT_EQ(messagesShown(), 2) << screenGrid();
    EXPECT_EQ(rowText(1).substr(0, 9), "Dear Ann,");
    EXPECT_TRUE(screenShows("*** Printed 0  of  0  records before stopped.")) << screenGrid();
  }
}

TEST_F(PrinterTest, APrinterCommandGetsEachRunAsOneJob) {
  // The shell expands the command as written: a file of its own per run.
  ::setenv("TABULON_PRINTER", "|cat > job.$$", 1);
  for (int i = 0; i < 2; ++i) {
    console().reset();
    state = std::make_unique<ProgramState>();
    EXPECT_EQ(run(std::string(kPlainJob) + "<Idle><Idle>"), RunEnd::WaitingForKey);
    EXPECT_TRUE(screenShows("*** Printed 2  of  2  records.")) << screenGrid();
  }
  int jobs = 0;
  for (const auto& e : fs::directory_iterator(dir())) {
    if (e.path().filename().string().rfind("job.", 0) != 0) continue;
    ++jobs;
    EXPECT_EQ(readFile(e.path()), "Dear Ann,\r\nParis   \r\nDear Bob,\r\nRome    \r\n");
  }
  EXPECT_EQ(jobs, 2);
}

TEST_F(PrinterTest, APrinterCommandThatCannotBeStartedIsError68) {
  ::setenv("TABULON_PRINTER", "|tabulon-no-such-command -d office", 1);
  EXPECT_EQ(run(std::string(kPlainJob) + "<Idle><Idle>"), RunEnd::WaitingForKey);
  EXPECT_TRUE(screenShows("...Error 68 encountered on line 8153")) << screenGrid();
}

TEST_F(PrinterTest, ACommandThatStopsReadingIsStartedAgainForTheFailedStep) {
  // The first command reads 100 bytes and ends; the second takes the rest.
  // What it gets starts at a line of the stream: the failed one, whole.
  const int records = 100;
  writeBigJob(records);
  const std::string job = "2BIG<Enter>BIG<Enter>pnnna ";
  EXPECT_EQ(run(job), RunEnd::WaitingForKey);
  const std::string stream = readFile(printerFile());
  ASSERT_GT(stream.size(), 128u * 1024);

  console().reset();
  state = std::make_unique<ProgramState>();
  ::setenv("TABULON_PRINTER",
           "|if [ -e once ]; then cat > got; else : > once; head -c 100 > /dev/null; fi", 1);
  std::string polls;
  for (int r = 0; r < records; ++r)
    polls += "<Idle>";
  const uint64_t before = beeps();
  EXPECT_EQ(run(job + polls + " "), RunEnd::WaitingForKey);
  EXPECT_TRUE(screenShows("*** Printed 100  of  100  records.")) << screenGrid();
  EXPECT_EQ(beeps() - before, 2u);  // the printer message and the end of the run
  const std::string got = readFile("got");
  ASSERT_FALSE(got.empty());
  ASSERT_LT(got.size(), stream.size());
  EXPECT_EQ(stream.substr(stream.size() - got.size()), got);
  const size_t from = stream.size() - got.size();
  EXPECT_EQ(stream.substr(from - 2, 2), "\r\n");
}

TEST_F(PrinterTest, APrinterCommandThatFailsIsShownBeforeThePausePrompt) {
  ::setenv("TABULON_PRINTER", "|cat > /dev/null; echo jammed >&2; exit 3", 1);
  const uint64_t before = beeps();
  EXPECT_EQ(run(std::string(kPlainJob) + "<Idle><Idle>"), RunEnd::WaitingForKey);
  int summary = 0;
  for (int r = 1; r <= 24; ++r) {
    if (rowText(r).rfind("*** Printed 2  of  2  records.", 0) == 0) summary = r;
  }
  ASSERT_GT(summary, 0) << screenGrid();
  EXPECT_EQ(rowText(summary + 1).substr(0, 40), "...Printer command failed: exit status 3")
      << screenGrid();
  EXPECT_NE(rowText(25).find("Press space bar to continue"), std::string::npos);
  EXPECT_EQ(beeps() - before, 2u);  // the message and the end of the run
}

TEST_F(PrinterTest, APrinterCommandRunsInASessionOfItsOwn) {
  // Its shell leads a session without the terminal; what it leaves running
  // ends with the program.
  ::setenv("TABULON_PRINTER",
           "|cat > /dev/null; cut -d' ' -f1,6 /proc/$$/stat > session; sleep 60 & echo $! > left",
           1);
  EXPECT_EQ(run(std::string(kPlainJob) + "<Idle><Idle>"), RunEnd::WaitingForKey);
  EXPECT_TRUE(screenShows("*** Printed 2  of  2  records.")) << screenGrid();
  const std::string session = readFile("session");
  const size_t blank = session.find(' ');
  ASSERT_NE(blank, std::string::npos) << session;
  EXPECT_EQ(session.substr(0, blank) + "\n", session.substr(blank + 1));

  const pid_t left = std::stoi(readFile("left"));
  ASSERT_EQ(::kill(left, 0), 0);
  printerEndAll();
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    std::string stat = fs::exists("/proc/" + std::to_string(left) + "/stat")
                           ? readFile("/proc/" + std::to_string(left) + "/stat")
                           : std::string();
    const size_t paren = stat.rfind(')');
    ended = paren == std::string::npos || stat.substr(paren + 2, 1) == "Z";
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);
  ::kill(left, SIGKILL);
}

}  // namespace
}  // namespace tabulon::test
