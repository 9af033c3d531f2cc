// The whole program driven by long random key scripts across both flows and
// every destination. Afterwards the data set is byte for byte unchanged,
// every form file holds either its old content or a whole stored form, and
// every print file is a whole text file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "common/failure.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/key_script.h"
#include "tests/harness.h"
#include "tests/key_tokens.h"

namespace tabulon::test {
namespace {

namespace fs = std::filesystem;

// A whole stored form: up to 66 lines of at most 76 characters, each ended by
// CR LF, nothing after an end-marker line, and one 0x1A at the end.
bool isWholeFormFile(const std::string& bytes) {
  if (bytes.empty() || bytes.back() != '\x1a') return false;
  std::string body = bytes.substr(0, bytes.size() - 1);
  int lines = 0;
  size_t at = 0;
  bool ended = false;
  while (at < body.size()) {
    size_t end = body.find("\r\n", at);
    if (end == std::string::npos || ended) return false;
    std::string line = body.substr(at, end - at);
    if (line.size() > 76 || line.find_first_of("\r\n\x1a") != std::string::npos) return false;
    ended = !line.empty() && line[0] == '\\';
    ++lines;
    at = end + 2;
  }
  return lines <= 66 && (ended || lines == 66);
}

// A whole print file: lines ended by CR LF and one 0x1A at the end.
bool isWholePrintFile(const std::string& bytes) {
  if (bytes.empty() || bytes.back() != '\x1a') return false;
  std::string body = bytes.substr(0, bytes.size() - 1);
  if (body.find('\x1a') != std::string::npos) return false;
  return body.empty() || (body.size() >= 2 && body.substr(body.size() - 2) == "\r\n");
}

class SoakTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    writeDataSet("SET", "NAME\r\n10\r\nCITY\r\n8\r\nAMOUNT#\r\n6\r\n\x1a",
                 std::string("Smith     London    12 ") + "          Paris    100.5 " +
                     "Jones|1\\   Rome     -3    " + "Brown     London      0 ",
                 std::string(" .....   1") + "/.....   2" + " .....   2" + " .....0003" +
                     " .....   4" + " .....   1" + "\\.....    ");
    writeFile(dir() / "FORM.FRM",
              "Dear |-1\\~~~~~~~,\r\n|2\\~~~~~\r\n|-2\\~~~~\r\nAmount: |3\\~~~\r\n\\\r\n\x1a");
    writeFile(dir() / "LONG.FRM",
              std::string(90, 'L') + " |1\\\r\n" + std::string(30, '|') + "\r\n\x1a");
    for (const char* name : {"SET.HDR", "SET.DTA", "SET.INX"})
      original_[name] = readFile(name);
    oldForms_["FORM.FRM"] = readFile("FORM.FRM");
    oldForms_["LONG.FRM"] = readFile("LONG.FRM");
  }

  void checkInvariants(uint64_t seed) {
    for (auto& [name, bytes] : original_) {
      ASSERT_EQ(readFile(name), bytes) << name << " changed, seed " << seed;
    }
    for (const auto& e : fs::directory_iterator(dir())) {
      std::string name = e.path().filename().string();
      ASSERT_NE(name.rfind(".tabulon-", 0), 0u) << "temporary file left: " << name;
      if (!e.is_regular_file()) continue;  // the named pipe of the printer
      std::string ext = e.path().extension().string();
      std::string bytes = readFile(e.path());
      if (ext == ".FRM") {
        bool old = oldForms_.count(name) && oldForms_[name] == bytes;
        ASSERT_TRUE(old || isWholeFormFile(bytes)) << name << ", seed " << seed;
      } else if (ext == ".PRF") {
        ASSERT_TRUE(isWholePrintFile(bytes)) << name << ", seed " << seed;
      }
    }
    ASSERT_GE(cursorRow(), 1);
    ASSERT_LE(cursorRow(), 25);
    ASSERT_GE(cursorCol(), 1);
    ASSERT_LE(cursorCol(), 80);
  }

  std::map<std::string, std::string> original_;
  std::map<std::string, std::string> oldForms_;
};

TEST_F(SoakTest, RandomKeysAcrossBothFlowsLoseNothing) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    // One long script per seed. A program that ends on it (by the menu's 0
    // or the break key) is followed by a new one on the same files and the
    // rest of the script.
    setKeyScript(randomKeyScript(seed, 20000));
    for (int program = 1;; ++program) {
      state = std::make_unique<ProgramState>();
      RunEnd end = runOnRestOfScript();
      try {
        closeAllFiles(0);
      } catch (const Failure&) {
      }
      // Most programs end at once at the menu; the files are checked after
      // every 20th and at the end of the script.
      if (program % 20 == 0 || end == RunEnd::WaitingForKey) checkInvariants(seed);
      if (HasFatalFailure()) return;
      if (end == RunEnd::WaitingForKey) {
        if (std::getenv("SOAK_DEBUG")) {
          std::fprintf(stderr, "seed %d: %d programs, files:", static_cast<int>(seed), program);
          for (const auto& e : fs::directory_iterator(dir())) {
            std::fprintf(stderr, " %s(%zu)", e.path().filename().c_str(),
                         static_cast<size_t>(e.file_size()));
          }
          std::fprintf(stderr, "\n");
        }
        break;
      }
    }
  }
}

// The printer a named pipe whose reader comes and goes: it reads for a few
// milliseconds, stops, is away a while and comes back. Every run ends
// (the script runs out rather than hanging), and nothing is lost.
TEST_F(SoakTest, PrinterRunsToANamedPipeWhoseReaderComesAndGoes) {
  ::signal(SIGPIPE, SIG_IGN);
  const fs::path pipe = dir() / "lp";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ::setenv("TABULON_PRINTER", pipe.c_str(), 1);
  std::atomic<bool> done{false};
  std::atomic<long> taken{0};
  std::thread reader([&] {
    uint64_t x = 12345;
    char buf[4096];
    while (!done) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      int fd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(x % 8);
      while (fd >= 0 && !done && std::chrono::steady_clock::now() < until) {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 1) <= 0) continue;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) break;
        taken += n;
      }
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds((x >> 8) % 6));
    }
  });
  for (uint64_t seed = 101; seed <= 120; ++seed) {
    setKeyScript(randomKeyScript(seed, 20000));
    for (;;) {
      state = std::make_unique<ProgramState>();
      RunEnd end = runOnRestOfScript();
      try {
        closeAllFiles(0);
      } catch (const Failure&) {
      }
      if (end == RunEnd::WaitingForKey) break;
    }
    checkInvariants(seed);
    if (HasFatalFailure()) break;
  }
  done = true;
  reader.join();
  EXPECT_GT(taken, 0);  // printer runs did happen
  if (std::getenv("SOAK_DEBUG")) std::fprintf(stderr, "the reader took %ld bytes\n", taken.load());
}

}  // namespace
}  // namespace tabulon::test
