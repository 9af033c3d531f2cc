#include "platform/files.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>

#include "common/failure.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/replace_file.h"
#include "tests/expect_failure.h"
#include "tests/harness.h"

namespace tabulon::test {
namespace {

namespace fs = std::filesystem;
using FilesTest = ProgramTest;

int failureCodeOf(auto&& step) {
  try {
    step();
  } catch (const Failure& f) {
    return f.code;
  }
  return 0;
}

// Files this process writes may grow to `bytes`; a write past it fails with
// EFBIG (the signal it would raise is ignored meanwhile).
struct FileSizeLimit {
  rlimit old{};
  void (*oldHandler)(int) = nullptr;
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old);
    oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
  }
};

TEST_F(FilesTest, BadNamesAreCode64AndNeverLeaveTheDirectory) {
  fs::create_directory(dir() / "sub");
  writeFile(dir() / "sub" / "X.FRM", "x");
  for (const char* name : {".FRM", "A/B.FRM", "../X.FRM", "sub/X.FRM", "A*.FRM", "A?.FRM",
                           "A B.FRM", "A\\B.FRM", "A:B:C.FRM", "AB:C.FRM", "A|B.FRM", "A\"B.FRM",
                           "A<B.FRM", "A;B.FRM", "B:.FRM", "A.B.FRM", "\x01.FRM"}) {
    EXPECT_EQ(failureCodeOf([&] { openInput(name, 1); }), 64) << name;
    EXPECT_EQ(failureCodeOf([&] { openOutput(name, 1); }), 64) << name;
  }
  EXPECT_EQ(readFile(dir() / "sub" / "X.FRM"), "x");
}

TEST_F(FilesTest, ExistingFilesAreFoundWithoutRegardToCaseNewOnesAreUpperCase) {
  writeFile(dir() / "sales.hdr", "lower");
  FileHandle h = openInput("SALES.HDR", 1);
  std::string chunk;
  EXPECT_TRUE(readChunk(h, chunk, 1));
  EXPECT_EQ(chunk, "lower");
  closeFile(h, 1);
  h = openOutput("letter.frm", 1);
  closeFile(h, 1);
  EXPECT_TRUE(fs::exists(dir() / "LETTER.FRM"));
  // Replacing keeps the existing file's spelling.
  h = openOutput("Sales.HDR", 1);
  writeBytes(h, "new", "", 1);
  closeFile(h, 1);
  EXPECT_EQ(readFile(dir() / "sales.hdr"), "new\x1a");
  EXPECT_FALSE(fs::exists(dir() / "SALES.HDR") &&
               !fs::equivalent(dir() / "SALES.HDR", dir() / "sales.hdr"));
}

TEST_F(FilesTest, AFileIsReadWholeAlsoWhenItGrewAfterItsOpen) {
  // Sizes below a page, between a page and a chunk, and above a chunk,
  // each grown by more than a page once open.
  for (size_t size : {10, 9000, 70000}) {
    std::string bytes(size, 'a');
    for (size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>('a' + i % 26);
    writeFile(dir() / "GROWN.HDR", bytes);
    const FileHandle h = openInput("GROWN.HDR", 1);
    const std::string more(5000, 'z');
    {
      FILE* f = std::fopen((dir() / "GROWN.HDR").c_str(), "ab");
      ASSERT_NE(f, nullptr);
      std::fwrite(more.data(), 1, more.size(), f);
      std::fclose(f);
    }
    std::string all, chunk;
    while (readChunk(h, chunk, 1))
      all += chunk;
    closeFile(h, 1);
    EXPECT_EQ(all, bytes + more) << size;
  }
}

TEST_F(FilesTest, LongNamePartsAreCutAsTheDiskStoresThem) {
  writeFile(dir() / "ABCDEFGH.FRM", "x");
  FileHandle h = openInput("ABCDEFGHIJ.FRM", 1);
  closeFile(h, 1);
}

TEST_F(FilesTest, DriveLettersMapThroughTheEnvironment) {
  fs::create_directory(dir() / "floppy");
  writeFile(dir() / "floppy" / "EX.FRM", "on b");
  ::unsetenv("TABULON_DRIVE_Q");
  EXPECT_EQ(failureCodeOf([] { openInput("Q:EX.FRM", 1); }), 71);
  EXPECT_EQ(failureCodeOf([] { openOutput("q:EX.FRM", 1); }), 71);
  ::setenv("TABULON_DRIVE_Q", (dir() / "missing").c_str(), 1);
  EXPECT_EQ(failureCodeOf([] { openInput("Q:EX.FRM", 1); }), 71);
  ::setenv("TABULON_DRIVE_Q", (dir() / "floppy").c_str(), 1);
  FileHandle h = openInput("q:ex.frm", 1);
  closeFile(h, 1);
  h = openOutput("Q:NEW.FRM", 1);
  closeFile(h, 1);
  EXPECT_TRUE(fs::exists(dir() / "floppy" / "NEW.FRM"));
  ::unsetenv("TABULON_DRIVE_Q");
}

TEST_F(FilesTest, MissingFileWriteProtectionAndAFileThatIsOpen) {
  EXPECT_EQ(failureCodeOf([] { openInput("NONE.HDR", 1); }), 53);
  writeFile(dir() / "RO.FRM", "keep");
  fs::permissions(dir() / "RO.FRM", fs::perms::owner_read);
  if (::geteuid() != 0) {
    EXPECT_EQ(failureCodeOf([] { openOutput("RO.FRM", 1); }), 70);
  }
  FileHandle h = openOutput("TWICE.PRF", 1);
  EXPECT_EQ(failureCodeOf([] { openOutput("TWICE.PRF", 1); }), 55);
  closeFile(h, 1);
  EXPECT_EQ(readFile(dir() / "RO.FRM"), "keep");
}

TEST_F(FilesTest, CloseAllClosesEveryFileAndReportsTheFirstFailure) {
  writeFile(dir() / "A.HDR", "a");
  openInput("A.HDR", 1);
  openOutput("B.PRF", 1);
  openOutput("C.PRF", 1);
  injectFault(FaultStep::Close, 2, 61);
  EXPECT_EQ(failureCodeOf([] { closeAllFiles(8260); }), 61);
  EXPECT_EQ(openFileCount(), 0);
  // The file whose close failed is discarded; the other is whole.
  EXPECT_FALSE(fs::exists(dir() / "B.PRF"));
  EXPECT_EQ(readFile(dir() / "C.PRF"), "\x1a");
}

TEST_F(FilesTest, ListingAndItsFailures) {
  EXPECT_EQ(failureCodeOf([] { listFiles("*.DTA", 7080); }), 53);
  writeFile(dir() / "LONGNAME9.DTA", "");
  writeFile(dir() / "A.DTAX", "");
  writeFile(dir() / "b.Dta", "");
  fs::create_directory(dir() / "DIR.DTA");
  auto names = listFiles("*.DTA", 7080);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "B       .DTA");
  injectFault(FaultStep::List, 1, 57);
  EXPECT_EQ(failureCodeOf([] { listFiles("*.DTA", 7080); }), 57);
}

// Record n of a test file: its number, then bytes that differ from record to
// record.
std::string recordBytes(long long n, size_t length) {
  std::string r = std::to_string(n) + ":";
  for (size_t i = r.size(); i < length; ++i)
    r += static_cast<char>('a' + (n * 7 + static_cast<long long>(i)) % 26);
  return r.substr(0, length);
}

TEST_F(FilesTest, RecordsReadInAnyOrderFromSmallAndLargeFiles) {
  // A small file (read whole) and one too large for that (read by record,
  // with a read-ahead while in order); each ends in a partial record.
  for (auto [records, length] : {std::pair{300LL, size_t{37}}, std::pair{700LL, size_t{4099}}}) {
    std::string bytes;
    for (long long n = 1; n <= records; ++n)
      bytes += recordBytes(n, length);
    bytes += "tail";
    writeFile(dir() / "R.DTA", bytes);
    FileHandle h = openRandom("R.DTA", static_cast<long long>(length), 1);
    std::vector<long long> order;
    for (long long n = 1; n <= records; ++n)
      order.push_back(n);  // in file order
    for (long long n = records; n >= 1; n -= 3)
      order.push_back(n);  // backwards
    std::mt19937 rng(7);
    for (int i = 0; i < 500; ++i)
      order.push_back(1 + static_cast<long long>(rng() % records));  // jumping
    for (long long n = 5; n <= 40; ++n)
      order.push_back(n);  // in order again
    std::string got(length, '?');
    for (long long n : order) {
      readRecord(h, n, got.data(), 1);
      ASSERT_EQ(got, recordBytes(n, length)) << "record " << n << " of " << length;
    }
    // Bytes past the end read as 0, in the partial record and beyond it.
    readRecord(h, records + 1, got.data(), 1);
    EXPECT_EQ(got, "tail" + std::string(length - 4, '\0'));
    readRecord(h, records + 50, got.data(), 1);
    EXPECT_EQ(got, std::string(length, '\0'));
    // A failed read has its code and location, and the next read is whole.
    injectFault(FaultStep::Read, 2, 57);
    readRecord(h, 3, got.data(), 7920);
    EXPECT_FAILURE(readRecord(h, 4, got.data(), 7920), 57, 7920);
    readRecord(h, 4, got.data(), 7920);
    EXPECT_EQ(got, recordBytes(4, length));
    closeFile(h, 1);
  }
}

TEST_F(FilesTest, SharedReadsGiveTheRecordsAndFailOnAFileCutShortMeanwhile) {
  const size_t length = 37;
  std::string bytes;
  for (long long n = 1; n <= 300; ++n)
    bytes += recordBytes(n, length);
  bytes += "tail";
  writeFile(dir() / "S.DTA", bytes);
  FileHandle h = openRandom("S.DTA", static_cast<long long>(length), 1);
  prepareSharedReads(h, 1);
  EXPECT_EQ(recordCount(h), 301);
  std::string got(length, '?');
  for (long long n : {1LL, 300LL, 17LL, 2LL}) {
    readSharedRecord(h, n, got.data(), 1);
    EXPECT_EQ(got, recordBytes(n, length)) << "record " << n;
  }
  readSharedRecord(h, 301, got.data(), 1);
  EXPECT_EQ(got, "tail" + std::string(length - 4, '\0'));
  readSharedRecord(h, 400, got.data(), 1);
  EXPECT_EQ(got, std::string(length, '\0'));
  EXPECT_FAILURE(readSharedRecord(h, 0, got.data(), 7920), 63, 7920);
  // Another program cuts the file short while it is mapped: a read failure,
  // not the end of the program.
  ASSERT_EQ(::truncate((dir() / "S.DTA").c_str(), 0), 0);
  EXPECT_FAILURE(readSharedRecord(h, 250, got.data(), 7920), 57, 7920);
  closeFile(h, 1);
}

TEST_F(FilesTest, OnlyRegularFilesAreOpenedOrReplaced) {
  ASSERT_EQ(::mkfifo((dir() / "PIPE.FRM").c_str(), 0600), 0);
  EXPECT_EQ(failureCodeOf([] { openInput("PIPE.FRM", 1); }), 53);
  EXPECT_EQ(failureCodeOf([] { openOutput("PIPE.FRM", 1); }), 75);
  // A link is followed to the regular file it names.
  writeFile(dir() / "shared.frm", "shared");
  fs::create_symlink(dir() / "shared.frm", dir() / "LINK.FRM");
  FileHandle h = openInput("LINK.FRM", 1);
  std::string chunk;
  EXPECT_TRUE(readChunk(h, chunk, 1));
  EXPECT_EQ(chunk, "shared");
  closeFile(h, 1);
  fs::create_symlink("/dev/null", dir() / "NULL.FRM");
  EXPECT_EQ(failureCodeOf([] { openInput("NULL.FRM", 1); }), 53);
  EXPECT_EQ(failureCodeOf([] { openOutput("NULL.FRM", 1); }), 75);
}

int hiddenFiles(const fs::path& dir) {
  int n = 0;
  for (auto& e : fs::directory_iterator(dir))
    n += e.path().filename().string().rfind(".tabulon-", 0) == 0;
  return n;
}

TEST_F(FilesTest, TemporaryFilesGoOnEveryWayOut) {
  writeFile(dir() / "A.PRF", "old");
  writeFile(dir() / "B.PRF", "old");
  // Discarding: the old files stay, nothing hidden is left.
  openOutput("A.PRF", 1, true);
  FileHandle b = openOutput("B.PRF", 1);
  writeBytes(b, "new", "", 1);
  EXPECT_EQ(hiddenFiles(dir()), 2);
  discardAllFiles();
  EXPECT_EQ(openFileCount(), 0);
  EXPECT_EQ(hiddenFiles(dir()), 0);
  EXPECT_EQ(readFile(dir() / "A.PRF"), "old");
  EXPECT_EQ(readFile(dir() / "B.PRF"), "old");
  // The signal handler's removal: the names go, the files stay open.
  b = openOutput("B.PRF", 1);
  removeTemporaryFiles();
  EXPECT_EQ(hiddenFiles(dir()), 0);
  resetFiles();
  EXPECT_EQ(readFile(dir() / "B.PRF"), "old");
}

// A print file's blocks are written on a thread; a block the disk refuses
// is reported by a later write or by the flush, never lost, and the old file
// stays. A file-size limit stands for a full disk.
TEST_F(FilesTest, RefusedBlockOfABulkFileIsReportedByTheNextWriteOrTheFlush) {
  // Confined to one processor the file is written without the writing
  // thread; both ways must report the refusal alike.
  struct OneProcessor {
    cpu_set_t old{};
    bool set = false;
    explicit OneProcessor(bool on) {
      if (!on || ::sched_getaffinity(0, sizeof old, &old) != 0) return;
      cpu_set_t one;
      CPU_ZERO(&one);
      for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &old)) {
          CPU_SET(c, &one);
          break;
        }
      set = ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneProcessor() {
      if (set) ::sched_setaffinity(0, sizeof old, &old);
    }
  };
  const std::string line(1000, 'x');
  for (int run = 0; run < 4; ++run) {
    const bool flushEarly = run % 2 == 1;
    const bool oneProcessor = run >= 2;
    writeFile(dir() / "OUT.PRF", "old");
    int code = 0;
    int writes = 0;
    {
      FileSizeLimit limit(100 * 1024);
      FileHandle h = [&] {
        OneProcessor confined(oneProcessor);
        return openOutput("OUT.PRF", 1, true);
      }();
      try {
        // Far more blocks than the limit takes: the failure must surface.
        for (; writes < 5000; ++writes) {
          writeBytes(h, line, "\r\n", 2);
          if (flushEarly && writes == 700) flushFile(h, 3);
        }
        flushFile(h, 3);
      } catch (const Failure& f) {
        code = f.code;
      }
    }
    EXPECT_EQ(code, kErrDiskFull) << run;
    EXPECT_LT(writes, 5000) << run;
    // Closing after the failure keeps the old file; nothing is left beside.
    EXPECT_EQ(failureCodeOf([] { closeAllFiles(4); }), 0);
    EXPECT_EQ(openFileCount(), 0);
    EXPECT_EQ(readFile(dir() / "OUT.PRF"), "old");
    EXPECT_EQ(hiddenFiles(dir()), 0);
  }
}

TEST_F(FilesTest, FlushFailsWhenTheEndByteWouldNotFitAfterTheText) {
  // A file that can take its text but not the end byte after it must fail
  // at the flush, before the caller reports the text as written.
  const std::string text(5000, 'x');
  for (bool bulk : {false, true}) {
    for (rlim_t room : {text.size(), text.size() + 1}) {
      writeFile(dir() / "OUT.PRF", "old");
      int flushCode = 0;
      int closeCode = 0;
      {
        FileSizeLimit limit(room);
        FileHandle h = openOutput("OUT.PRF", 1, bulk);
        writeBytes(h, text, "", 2);
        flushCode = failureCodeOf([&] { flushFile(h, 3); });
        closeCode = failureCodeOf([&] { closeFile(h, 4); });
      }
      const bool fits = room > text.size();
      EXPECT_EQ(flushCode, fits ? 0 : kErrDiskFull) << bulk << room;
      EXPECT_EQ(closeCode, 0) << bulk << room;
      EXPECT_EQ(readFile(dir() / "OUT.PRF"), fits ? text + "\x1a" : "old") << bulk << room;
      EXPECT_EQ(hiddenFiles(dir()), 0);
    }
  }
}

// A new file made without a name (a split's): nothing by its name or a
// hidden one until it is closed whole, then the target with the umask's
// mode; a file that took the name meanwhile is replaced; one abandoned
// leaves nothing. By root (AT_EMPTY_PATH) and by an ordinary user (the
// /proc link), where the test may be both.
TEST_F(FilesTest, NewFilesMadeWithoutANameTakeItWhenClosed) {
  auto attempt = [&]() -> std::string {
    auto visible = [&] {
      std::vector<std::string> names;
      for (auto& e : fs::directory_iterator(dir()))
        names.push_back(e.path().filename().string());
      std::sort(names.begin(), names.end());
      return names;
    };
    for (const bool takenMeanwhile : {false, true}) {
      const std::string path = (dir() / "A.TXT").string();
      fs::remove(path);
      ReplaceFile f;
      if (beginReplace(path, f, {}, FileKind::Made, true) != 0) return "begin failed";
      if (::write(f.fd, "whole", 5) != 5) return "write failed";
      if (!visible().empty()) return "seen before the close";
      if (takenMeanwhile) writeFile(path, "another's");
      if (closeReplace(f, false) != 0 || commitReplace(f) != 0) return "close failed";
      if (readFile(path) != "whole") return "holds " + readFile(path);
      if (visible() != std::vector<std::string>{"A.TXT"}) return "other files beside it";
      if (!takenMeanwhile && (fs::status(path).permissions() & fs::perms::all) !=
                                 (fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read)) {
        return "not the umask's mode";
      }
    }
    ReplaceFile dropped;
    if (beginReplace((dir() / "B.TXT").string(), dropped, {}, FileKind::Made, true) != 0)
      return "begin failed";
    abandonReplace(dropped);
    if (fs::exists(dir() / "B.TXT")) return "an abandoned file was left";
    return "";
  };
  const mode_t mask = ::umask(022);
  EXPECT_EQ(attempt(), "");
  if (::geteuid() == 0) {
    fs::remove(dir() / "A.TXT");
    ::chmod(dir().c_str(), 0777);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(attempt().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "as an ordinary user";
  }
  ::umask(mask);
}

TEST_F(FilesTest, LeftOversOfKilledRunsAreRemovedLiveOnesKept) {
  // A left-over carries the mark of our temporaries (the sticky bit) that
  // a user's file of the same pattern lacks.
  auto hidden = [&](const fs::path& p, int ageSeconds, bool marked = true) {
    writeFile(p, "left over");
    if (marked) ::chmod(p.c_str(), 01600);
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
    return p;
  };
  const fs::path dead = hidden(dir() / ".tabulon-aB3xZ9", 3600);
  const fs::path fresh = hidden(dir() / ".tabulon-fresh1", 0);
  const fs::path locked = hidden(dir() / ".tabulon-locked", 3600);
  const fs::path other = hidden(dir() / ".tabulon-notours", 3600);
  const fs::path backup = hidden(dir() / ".tabulon-backup", 3600, false);
  // Another process still writing holds the lock (a second open file
  // description here stands for it).
  int fd = ::open(locked.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  FileHandle h = openOutput("NEW.PRF", 1);
  closeFile(h, 1);
  ::close(fd);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(locked));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(backup));
  // What is put in place never carries the mark.
  EXPECT_EQ(fs::status(dir() / "NEW.PRF").permissions() & fs::perms::sticky_bit, fs::perms::none);
  // The program's own file being written is never taken for a left-over.
  h = openOutput("ONE.PRF", 1);
  fs::path own;
  for (auto& e : fs::directory_iterator(dir())) {
    std::string n = e.path().filename().string();
    if (n.rfind(".tabulon-", 0) == 0 && n.size() == 15 && e.path() != fresh && e.path() != locked &&
        e.path() != backup)
      own = e.path();
  }
  ASSERT_FALSE(own.empty());
  fs::last_write_time(own, fs::file_time_type::clock::now() - std::chrono::hours(1));
  FileHandle h2 = openOutput("TWO.PRF", 1);
  EXPECT_TRUE(fs::exists(own));
  closeFile(h2, 1);
  writeBytes(h, "one", "", 1);
  closeFile(h, 1);
  EXPECT_EQ(readFile(dir() / "ONE.PRF"), "one\x1a");
  // "." swept a moment ago is another directory once the process has
  // moved: its left-overs are removed all the same.
  fs::create_directory(dir() / "moved");
  const fs::path movedDead = hidden(dir() / "moved" / ".tabulon-dead01", 3600);
  fs::current_path(dir() / "moved");
  h = openOutput("THREE.PRF", 1);
  closeFile(h, 1);
  fs::current_path(dir());
  EXPECT_FALSE(fs::exists(movedDead));
}

TEST(ErrnoTable, MapsToTheProgramsCodes) {
  EXPECT_EQ(failureCodeForErrno(ENOENT, FileUse::OpenInput), 53);
  EXPECT_EQ(failureCodeForErrno(ENOSPC, FileUse::Write), 61);
  EXPECT_EQ(failureCodeForErrno(EDQUOT, FileUse::Close), 61);
  EXPECT_EQ(failureCodeForErrno(EROFS, FileUse::OpenOutput), 70);
  EXPECT_EQ(failureCodeForErrno(EACCES, FileUse::OpenOutput), 70);
  EXPECT_EQ(failureCodeForErrno(EMFILE, FileUse::OpenInput), 67);
  EXPECT_EQ(failureCodeForErrno(EIO, FileUse::Read), 57);
  EXPECT_EQ(failureCodeForErrno(ENAMETOOLONG, FileUse::OpenInput), 64);
}

}  // namespace
}  // namespace tabulon::test
