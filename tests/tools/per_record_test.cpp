// tabulon-print's files and commands per record: where a record's file may
// go, what its command gets and how it ends.
#include "tools/print/per_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "datafiles/data_set_writer.h"
#include "tests/harness.h"
#include "tools/print/mail.h"
#include "tools/print/print_job.h"
#include "tools/print/stop_signal.h"

namespace tabulon::test {
namespace {

namespace fs = std::filesystem;

class PerRecordTest : public ProgramTest {
 protected:
  // A data set of one field, NAME, 12 wide, holding `values` in order; the
  // form ONE prints it.
  void names(const std::string& set, const std::vector<std::string>& values) {
    std::string data;
    std::vector<int> numbers;
    for (const std::string& v : values) {
      appendDataValue(data, v, 12);
      endDataRecord(data);
      numbers.push_back(static_cast<int>(numbers.size()) + 1);
    }
    writeDataSet(set, headerFileBytes({"NAME"}, {12}), data, indexFileBytes(numbers, 1));
    writeFile("ONE.FRM", "|1\\\r\n\\\r\n\x1a");
  }
  int tool(std::vector<std::string> args) {
    const int fd = ::open("STDOUT.TXT", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::ostringstream err;
    const int status = print::printMain(args, fd, err);
    ::close(fd);
    messages = err.str();
    return status;
  }
  std::string messages;
};

// A record's file never replaces the job's OUTPUT, a form or a data set's
// file, never goes through a link, and never opens a FIFO; the job stops at
// that record with the --from-record that goes on, the files before it in
// place.
TEST_F(PerRecordTest, RecordFilesStopAtNamesTheyMayNotTake) {
  writeFile("LETTER.FRM", "a form\r\n\x1a");
  writeFile("OTHER.DTA", "a data file");
  writeFile("OUT.PRF", "old output");
  fs::create_directories("o");
  fs::create_directories("elsewhere");
  fs::create_directory_symlink("../elsewhere", "o/Folder");
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  fs::create_symlink("../fifo", "o/pipe.txt");
  struct Case {
    const char* value;
    const char* pattern;
    const char* why;
    const char* firstFile;
  };
  const Case cases[] = {
      {"LETTER.FRM", "{NAME}", "LETTER.FRM would be a data set's or a form's file", "first"},
      {"other.Dta", "{NAME}", "other.Dta would be a data set's or a form's file", "first"},
      {"OUT.PRF", "{NAME}", "OUT.PRF is the job's OUTPUT", "first"},
      {"Folder", "o/{NAME}/x.txt", "o/Folder is a link, and links on a file's way are not followed",
       "o/first/x.txt"},
      {"pipe", "o/{NAME}.txt", "o/pipe.txt is a link, and a record's file replaces no link",
       "o/first.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    names("SET", {"first", c.value, "third"});
    EXPECT_EQ(tool({"--split", c.pattern, "SET", "ONE", "OUT.PRF"}), 1);
    EXPECT_EQ(messages, std::string("tabulon-print: the job stopped at a record whose file may "
                                    "not be written:\n  record 2 (NAME=") +
                            c.value + "): " + c.why +
                            "\ntabulon-print: --from-record 2 goes on from the record in hand\n");
    EXPECT_EQ(readFile("LETTER.FRM"), "a form\r\n\x1a");
    EXPECT_EQ(readFile("OTHER.DTA"), "a data file");
    EXPECT_EQ(readFile("OUT.PRF"), "old output");
    EXPECT_TRUE(fs::is_empty("elsewhere"));
    // The record before it has its file.
    EXPECT_EQ(readFile(c.firstFile), "first       \r\n\x1a");
  }
}

// The files of a folder, by name, with their bytes and inodes.
std::map<std::string, std::pair<std::string, ino_t>> folderFiles(const std::string& folder) {
  std::map<std::string, std::pair<std::string, ino_t>> files;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    files[e.path().filename().string()] = {bytes, st.st_ino};
  }
  return files;
}

// A run stopped after some records and resumed with --from-record names
// every record as the whole run does, {#} and the -2 of a name taken
// before alike, and leaves the files of the first run as they were.
TEST_F(PerRecordTest, AResumedRunNamesEveryRecordAsAWholeRun) {
  names("SET", {"a", "b", "a", "c", "a", "b", "d"});
  struct Case {
    const char* pattern;
    std::vector<std::string> where;
    const char* limit;  // the records before entry 4
  };
  const Case cases[] = {
      {"{NAME}-{#:2}.txt", {}, "3"},
      {"{NAME}.txt", {}, "3"},
      {"{NAME}-{#}.txt", {"--where", "NAME<>b"}, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    fs::remove_all("whole");
    fs::remove_all("part");
    auto job = [&](const std::string& folder, std::vector<std::string> more) {
      std::vector<std::string> args = c.where;
      args.insert(args.end(), more.begin(), more.end());
      args.insert(args.end(), {"--split", folder + "/" + c.pattern, "SET", "ONE"});
      EXPECT_EQ(tool(args), 0) << messages;
    };
    job("whole", {});
    job("part", {"--limit", c.limit});
    const auto first = folderFiles("part");
    job("part", {"--from-record", "4"});
    auto resumed = folderFiles("part");
    for (const auto& [name, file] : first)
      EXPECT_EQ(resumed[name], file) << name << " was written again";
    const auto whole = folderFiles("whole");
    ASSERT_EQ(resumed.size(), whole.size());
    for (const auto& [name, file] : whole)
      EXPECT_EQ(resumed[name].first, file.first) << name;
  }
}

// A re-run replaces the files of the run before it and says how many; {#:N}
// is N digits however wide.
TEST_F(PerRecordTest, RerunReplacesEarlierFilesAndSaysSo) {
  names("SET", {"a", "b"});
  const std::string wide = "out/{#:40}.txt";
  ASSERT_EQ(tool({"--split", wide, "SET", "ONE"}), 0) << messages;
  EXPECT_EQ(messages, "Printed 2 of 2 records.\nSplit into 2 files.\n");
  ASSERT_EQ(tool({"--split", wide, "SET", "ONE"}), 0) << messages;
  EXPECT_EQ(messages,
            "Printed 2 of 2 records.\nSplit into 2 files; 2 files were there and were replaced.\n");
  EXPECT_EQ(readFile("out/" + std::string(39, '0') + "2.txt"), "b           \r\n\x1a");
}

// A folder per record: the folders with files waiting do not each keep a
// descriptor until the batch is put in place.
TEST_F(PerRecordTest, AFolderPerRecordOutnumbersTheOpenFileLimit) {
  std::vector<std::string> values(300, "x");
  names("MANY", values);
  int highest = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(e.path().filename().string()));
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(highest) + 100;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const int status = tool({"--split", "out/{#}/doc.txt", "MANY", "ONE"});
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_EQ(status, 0) << messages;
  EXPECT_EQ(readFile("out/300/doc.txt"), "x           \r\n\x1a");
}

// Files made on the writer threads: one that fails there, or whose name
// turns out taken by what may not be replaced, is told as the first to fail
// in the order written, with its tag, whatever failed after it; the files
// before it are in place, any after it whole. A file there already is
// replaced as ever, its permissions kept.
TEST_F(PerRecordTest, FilesMadeOnThreadsFailInTheOrderWritten) {
  auto bytesOf = [](int i, bool large) {
    return std::string(large ? 40000 : 100, static_cast<char>('a' + i % 26));
  };
  struct Case {
    const char* what;
    int failing;      // the first file that fails
    int alsoFailing;  // a later one, which is not told
    int expectedErr;
    bool oldFile;  // out/7 there before
  };
  const Case cases[] = {
      {"too large", 30, 34, EFBIG, false},
      {"a link in the way", 30, 34, print::kSplitRefused, false},
      {"a file there, then a link", 60, 64, print::kSplitRefused, true},
  };
  const auto oldXfsz = ::signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("out");
    fs::remove_all("elsewhere");
    fs::create_directories("out");
    fs::create_directories("elsewhere");
    if (c.oldFile) {
      writeFile("out/7", "old");
      ::chmod("out/7", 0600);
    }
    const bool link = c.expectedErr == print::kSplitRefused;
    for (int k : {c.failing, c.alsoFailing}) {
      if (link) fs::create_symlink("../elsewhere/x", "out/" + std::to_string(k));
    }
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limit = old;
    limit.rlim_cur = 20000;
    if (!link) {
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    print::SplitFiles split;
    split.writeInParallel(100);
    int err = 0;
    for (int i = 1; i <= 100 && err == 0; ++i) {
      const bool large = !link && (i == c.failing || i == c.alsoFailing);
      err = split.write("out/" + std::to_string(i), bytesOf(i, large), 0, i);
    }
    // A failure of one of the last files on their way is told once they are
    // all made.
    if (err == 0) err = split.settle();
    const long long tag = split.failedTag;
    const std::string path = split.failedPath, refusal = split.refusal;
    EXPECT_EQ(split.commit(), 0);
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(err, c.expectedErr);
    EXPECT_EQ(tag, c.failing);
    EXPECT_EQ(path, "out/" + std::to_string(c.failing));
    if (link) {
      EXPECT_EQ(refusal, path + " is a link, and a record's file replaces no link");
    }
    for (int i = 1; i <= 100; ++i) {
      const std::string name = "out/" + std::to_string(i);
      if (link && (i == c.failing || i == c.alsoFailing)) {
        EXPECT_TRUE(fs::is_symlink(name)) << name;
      } else if (i < c.failing) {
        EXPECT_EQ(readFile(name), bytesOf(i, false)) << name;
      } else if (fs::exists(name)) {
        EXPECT_TRUE(i != c.failing && i != c.alsoFailing) << name;
        EXPECT_EQ(readFile(name), bytesOf(i, false)) << name;
      }
    }
    EXPECT_EQ(split.replaced, c.oldFile ? 1 : 0);
    if (c.oldFile) {
      EXPECT_EQ(fs::status("out/7").permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_TRUE(fs::is_empty("elsewhere"));
    for (const auto& e : fs::directory_iterator("out"))
      EXPECT_NE(e.path().filename().string().rfind(".tabulon-", 0), 0u) << e.path();
  }
  ::signal(SIGXFSZ, oldXfsz);
}

// A batch of files that replace others put in place when the next file
// comes: one of the batch that cannot take its name is told with its own
// tag, the record the run goes on from, not the tag of the file in hand.
TEST_F(PerRecordTest, ABatchThatFailsNamesItsOwnFile) {
  fs::remove_all("out");
  for (int i = 1; i <= 65; ++i) {
    fs::create_directories("out/" + std::to_string(i));
    writeFile("out/" + std::to_string(i) + "/f", "old");
  }
  print::SplitFiles split;
  // A folder a file: the 65th is one folder too many for the batch.
  for (int i = 1; i <= 64; ++i)
    ASSERT_EQ(split.write("out/" + std::to_string(i) + "/f", "new", 0, i), 0) << i;
  fs::remove("out/5/f");
  fs::create_directories("out/5/f/in");
  EXPECT_NE(split.write("out/65/f", "new", 0, 65), 0);
  EXPECT_EQ(split.failedPath, "out/5/f");
  EXPECT_EQ(split.failedTag, 5);
  split.abandon();

  // Put in place at the end, after a later new file failed on its thread.
  fs::remove_all("out");
  fs::create_directories("out");
  for (int i = 1; i <= 10; ++i)
    writeFile("out/" + std::to_string(i), "old");
  const auto oldXfsz = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit limit = old;
  limit.rlim_cur = 20000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  print::SplitFiles threaded;
  threaded.writeInParallel(100);
  // The last file fails on its thread: told when it is collected, at the
  // latest by commit, which tells the earlier file of the batch instead.
  for (int i = 1; i <= 50; ++i) {
    if (i == 11) {
      // The files there are now in the batch, to be put in place.
      EXPECT_EQ(threaded.settle(), 0);
      fs::remove("out/5");
      fs::create_directories("out/5/in");
    }
    threaded.write("out/" + std::to_string(i), std::string(i == 50 ? 40000 : 100, 'x'), 0, i);
  }
  const int committed = threaded.commit();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldXfsz);
  EXPECT_NE(committed, 0);
  EXPECT_EQ(threaded.failedPath, "out/5");
  EXPECT_EQ(threaded.failedTag, 5);
}

// A data file cut short while the run reads it record by record (to a pipe,
// with --each) fails the run as the mapped read of a run to a file does,
// rather than read on as bytes of 0.
TEST_F(PerRecordTest, ADataFileCutShortMeanwhileFailsTheRun) {
  std::string data;
  std::vector<int> numbers;
  for (int r = 1; r <= 3000; ++r) {
    appendDataValue(data, "record " + std::to_string(r), 1000);
    endDataRecord(data);
    numbers.push_back(r);
  }
  writeDataSet("WIDE", headerFileBytes({"NAME"}, {1000}), data, indexFileBytes(numbers, 1));
  writeFile("ONE.FRM", "|-1\\\r\n\\\r\n\x1a");
  EXPECT_EQ(
      tool({"--each", "[ $TABULON_RECORD != 2 ] || truncate -s 1000 WIDE.DTA", "WIDE", "ONE", "-"}),
      1);
  EXPECT_EQ(messages,
            "tabulon-print: WIDE.DTA: Input/output error (error 57)\n"
            "tabulon-print: --from-record 3 goes on from the record in hand\n");
}

TEST(EachVariablesTest, NamesThatGiveOneVariableAreNamed) {
  struct Case {
    std::vector<std::string> names;
    const char* clash;
  };
  const Case cases[] = {
      {{"NAME", "CITY"}, ""},
      {{"2", "CITY"}, "the fields 1 (2) and 2 (CITY) would both be TABULON_FIELD_2"},
      {{"NAME", "name"}, "the fields 1 (NAME) and 2 (name) would both be TABULON_FIELD_NAME"},
      {{"A B", "X", "A-B"}, "the fields 1 (A B) and 3 (A-B) would both be TABULON_FIELD_A_B"},
      // A field named by its own number is one variable.
      {{"NAME", "2"}, ""},
  };
  for (const Case& c : cases) {
    FieldCatalog catalog;
    catalog.fieldCount = static_cast<int>(c.names.size());
    for (size_t f = 0; f < c.names.size(); ++f)
      catalog.fieldName[f + 1] = c.names[f];
    EXPECT_EQ(print::variableClash(catalog), c.clash) << c.names[0] << c.names[1];
  }
}

TEST_F(PerRecordTest, EachGetsTheRecordsVariablesOnly) {
  writeDataSet("TWO", headerFileBytes({"NAME", "name"}, {4, 4}), "ab  cd  x",
               indexFileBytes({1}, 2));
  writeFile("ONE.FRM", "|1\\\r\n\\\r\n\x1a");
  EXPECT_EQ(tool({"--each", "true", "TWO", "ONE"}), 2);
  EXPECT_EQ(messages,
            "tabulon-print: --each: the fields 1 (NAME) and 2 (name) would both be "
            "TABULON_FIELD_NAME; the command would get one of the values only\n"
            "Try 'tabulon-print --help'.\n");
  // Variables of an outer job are not the record's.
  names("SET", {"a"});
  ::setenv("TABULON_FILE", "outer.prf", 1);
  ::setenv("TABULON_FIELD_CITY", "Rome", 1);
  const int status = tool(
      {"--each", "echo \"${TABULON_FILE-none} ${TABULON_FIELD_CITY-none}\" > log", "SET", "ONE"});
  ::unsetenv("TABULON_FILE");
  ::unsetenv("TABULON_FIELD_CITY");
  ASSERT_EQ(status, 0) << messages;
  EXPECT_EQ(readFile("log"), "none none\n");
}

// Whether a process has ended (a zombie waiting for whoever reaps orphans
// has).
bool gone(pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t paren = line.rfind(')');
    if (paren != std::string::npos && line.compare(paren, 3, ") Z") == 0) return true;
    ::usleep(10000);
  }
  return false;
}

// A stop while a record's command runs ends its process group, what it
// started in the background too, and the job goes on from that record; a
// command's background children do not outlive it either.
TEST_F(PerRecordTest, AStopEndsTheCommandsProcessGroup) {
  names("SET", {"a", "b", "c"});
  print::stopOnSignal();
  const auto start = std::chrono::steady_clock::now();
  const int status = tool({"--each",
                           "if [ $TABULON_RECORD = 2 ]; then sleep 30 & echo $! > bg; "
                           "kill -TERM $PPID; sleep 30; fi",
                           "SET", "ONE"});
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    std::signal(sig, SIG_DFL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(messages,
            "Printed 1 of 2 records before stopped.\n"
            "tabulon-print: --from-record 2 goes on from the record in hand\n");
  EXPECT_TRUE(gone(std::stoi(readFile("bg"))));

  ASSERT_EQ(tool({"--each", "sleep 30 & echo $! > bg", "SET", "ONE"}), 0) << messages;
  EXPECT_TRUE(gone(std::stoi(readFile("bg"))));
}

// The signals this program ignores for itself are at their defaults in a
// record's command.
TEST_F(PerRecordTest, EachCommandStartsWithTheUsualSignals) {
  names("SET", {"a"});
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  const int status = tool({"--each", "grep SigIgn /proc/$$/status > ignored", "SET", "ONE"});
  std::signal(SIGPIPE, SIG_DFL);
  std::signal(SIGXFSZ, SIG_DFL);
  ASSERT_EQ(status, 0) << messages;
  const std::string line = readFile("ignored");
  ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
  const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
  EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << line;
}

// The record's split file is in place, whole, when its command runs.
TEST_F(PerRecordTest, EachFindsItsRecordsFileInPlace) {
  names("SET", {"a", "b", "c"});
  EXPECT_EQ(tool({"--split", "out/{#}.txt", "--each", "cmp -s - \"$TABULON_FILE\"", "SET", "ONE"}),
            0)
      << messages;
}

}  // namespace
}  // namespace tabulon::test

namespace tabulon::test {
namespace {

// The mail form's lines as a message: header lines up to the first empty
// line, then the body.
TEST(MailTextTest, HeaderLinesThenTheBody) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* body;
    const char* why;
  };
  const Case cases[] = {
      {{"to: a@b.c  ", "SUBJECT:  Hello ", "", "Dear A,  ", "", "bye", "", "  "},
       {{"To", "a@b.c"}, {"Subject", "Hello"}},
       "Dear A,\n\nbye\n",
       ""},
      // A line that begins with a blank goes on with the header before it.
      {{"Cc: a@b.c,", "  d@e.f", ""}, {{"Cc", "a@b.c, d@e.f"}}, "", ""},
      {{"X-Mailer: me", "", "text"},
       {},
       "",
       "the mail form's line 1 is no header line: To:, Cc:, Bcc:, Subject:, From: or Reply-To:, "
       "then an empty line before the text"},
      {{"Dear A,", "text"},
       {},
       "",
       "the mail form's line 1 is no header line: To:, Cc:, Bcc:, Subject:, From: or Reply-To:, "
       "then an empty line before the text"},
      {{" To: a@b.c"}, {}, "", "the mail form's line 1 goes on with no header before it"},
      {{"Subject: a", "Subject: b"}, {}, "", "the mail form's line 2 gives a second Subject:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines[0]);
    print::MailText text;
    EXPECT_EQ(print::mailText(c.lines, text), c.why);
    if (*c.why != '\0') continue;
    EXPECT_EQ(text.headers, c.headers);
    EXPECT_EQ(text.body, c.body);
  }
}

}  // namespace
}  // namespace tabulon::test
