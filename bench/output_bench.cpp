// The output run to disk against the floor of copying its print file, for
// three jobs: the letter over an index in data-file order, the same letter
// over an alphabetical index (reads jump through the data file), and wide
// records (31,611 bytes, a 316 MB data file) in a shuffled index.
//
//   output_bench [path of the tabulon binary]
//   output_bench --headless N [letter|alphabetical|wide]
//   output_bench --pty N BINARY [letter|alphabetical|wide]
//                                (for profiling: N runs of one kind, no report)
//
// (a) headless: the program's logic with the scripted host; the run phase is
//     timed from the last answer of the dialogue to the pause prompt after
//     the summary row (print file closed).
// (b) the real binary on an 80x25 pseudo-terminal that the bench opens and
//     reads itself, as a terminal that takes every byte at once: from typing
//     the last answer to the moment "*** Printed" arrives in the program's
//     output stream. So it times the program's run with its frames written
//     to a terminal, not a terminal drawing them. Its peak memory is read
//     from /proc when the summary shows.
// The floor is `cat` of the job's finished print file to a new file on the
// same disk, measured in the same run. Every figure is the best of several
// runs; each series of runs begins with the disk written back (sync). The
// data sets are made in a temporary directory, removed at the end.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/data_set_generator.h"
#include "bench/headless_run.h"
#include "common/failure.h"
#include "common/locations.h"
#include "datafiles/form_template.h"
#include "datafiles/text_file.h"
#include "output/field_references.h"
#include "output/output_run.h"
#include "output/record_selection.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/key_script.h"
#include "program/program_state.h"

namespace fs = std::filesystem;
using namespace tabulon;

namespace {

constexpr int kRecords = 9999;

struct Job {
  const char* name;  // for --headless
  const char* title;
  const char* dataSet;
  const char* form;
  int formLines;
  int headlessRuns;
  int floorRuns;
  int ptyRuns;
  bool replacing;  // also time a print file that replaces an old one
  void (*write)(const fs::path& dir);
};

const Job kJobs[] = {
    {"letter", "letter, index in file order", "BENCH", "LETTER", 66, 15, 15, 9, true,
     [](const fs::path& dir) {
       bench::writeBenchDataSet(dir, kRecords, bench::IndexOrder::FileOrder);
       bench::writeBenchLetter(dir);
     }},
    {"alphabetical", "letter, alphabetical index", "BENCH", "LETTER", 66, 15, 15, 9, true,
     [](const fs::path& dir) {
       bench::writeBenchDataSet(dir, kRecords, bench::IndexOrder::Alphabetical);
       bench::writeBenchLetter(dir);
     }},
    {"wide", "wide records, shuffled index", "WIDE", "WIDE", 60, 5, 5, 3, false,
     [](const fs::path& dir) {
       bench::writeWideDataSet(dir, kRecords);
       bench::writeWideForm(dir);
     }},
};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool sameFile(const fs::path& a, const fs::path& b) {
  if (fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::string ba(1 << 16, '\0'), bb(1 << 16, '\0');
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || ba.compare(0, static_cast<size_t>(fa.gcount()), bb, 0,
                                                 static_cast<size_t>(fb.gcount())) != 0) {
      return false;
    }
  }
  return true;
}

// (a) One headless run: the dialogue's results are put in place as the
// setup flow leaves them, the last answer ("a") is typed, and runOutput runs
// until its pause prompt waits for a key. `replace`: an old OUT.PRF is
// replaced (ext4 then writes the new file back when it is renamed over the
// old one), otherwise the print file is new.
double headlessRun(const Job& job, ProgramState& state, bool replace) {
  bench::prepareHeadlessJob(state, job.dataSet, job.form);
  state.output.job.destination = OutputDestination::Disk;
  if (!replace) fs::remove("OUT.PRF");
  state.output.job.printFile = TextFile::openForOutput("OUT.PRF", kLocOutOpenPrintFile, true);
  return bench::timeHeadlessRun(state.output, "a", "*** Printed 9999  of  9999  records.");
}

// The same job through the whole program from start-up, to check that the
// headless figure times what the program does.
void wholeProgramRun(const Job& job, ProgramState& state) {
  console().reset();
  setKeyScript(std::string("2") + job.dataSet + "<Enter>" + job.form + "<Enter>dFULL<Enter>a");
  try {
    startUp(state);
  } catch (const ScriptExhausted&) {
  }
  if (!sameFile("FULL.PRF", "OUT.PRF")) throw std::runtime_error("FULL.PRF differs from OUT.PRF");
  fs::remove("FULL.PRF");
}

// The floor: cat of the print file into a new file beside it, or over an
// existing copy (which ext4 writes back on closing, as it does for a print
// file that replaces an old one).
double catRun(const fs::path& from, const fs::path& to, bool replace) {
  if (!replace) fs::remove(to);
  double t0 = now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
    ::execlp("cat", "cat", from.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  double t1 = now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("cat failed");
  return t1 - t0;
}

// (b) The real binary on a pseudo-terminal the bench opens itself, 80x25.
// The bench is the terminal: it reads the program's output stream as fast as
// it comes (so the program never waits on a full terminal), and watches it
// for the texts it waits for, with the escape sequences taken out.
struct PtyRun {
  double seconds = 0;
  double roundTrip = 0;  // typing a name at a question until its echo arrives
  long peakKiB = 0;
};

class Pty {
 public:
  Pty(const fs::path& binary, const fs::path& dir) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      throw std::runtime_error("cannot open a pseudo-terminal");
    }
    const std::string slave = ::ptsname(master_);
    struct winsize size = {};
    size.ws_row = kScreenRows;
    size.ws_col = kScreenCols;
    ::ioctl(master_, TIOCSWINSZ, &size);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot start the program");
    if (pid_ == 0) {
      ::setsid();
      const int fd = ::open(slave.c_str(), O_RDWR);
      if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (fd > 2) ::close(fd);
      ::setenv("TERM", "xterm", 1);
      ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Pty() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  pid_t pid() const { return pid_; }
  void keys(std::string_view k) const {
    if (::write(master_, k.data(), k.size()) != static_cast<ssize_t>(k.size())) {
      throw std::runtime_error("cannot type at the program");
    }
  }
  // Reads the output until `text` arrives after what earlier waits took.
  bool waitFor(std::string_view text, double timeout) {
    const double until = now() + timeout;
    for (;;) {
      const size_t at = text_.find(text, searched_);
      if (at != std::string::npos) {
        searched_ = at + text.size();
        return true;
      }
      searched_ = text_.size() > text.size() ? text_.size() - text.size() : 0;
      const double left = until - now();
      if (left <= 0) return false;
      struct pollfd in = {master_, POLLIN, 0};
      if (::poll(&in, 1, static_cast<int>(left * 1e3) + 1) <= 0) continue;
      char buf[1 << 16];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return false;  // the program is gone
      take(std::string_view(buf, static_cast<size_t>(n)));
    }
  }
  // The text since the last wait, for a message.
  std::string recent() const { return text_.substr(text_.size() > 2000 ? text_.size() - 2000 : 0); }
  bool waitExit(double timeout) {
    const double until = now() + timeout;
    while (now() < until) {
      char buf[4096];
      struct pollfd in = {master_, POLLIN, 0};
      if (::poll(&in, 1, 10) > 0 && ::read(master_, buf, sizeof buf) <= 0) {
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        exited_ = true;
        return true;
      }
    }
    return false;
  }

 private:
  // Keeps the characters of the stream without escape sequences (CSI ones
  // end at a byte from 0x40 on, the others are ESC and one byte).
  void take(std::string_view bytes) {
    for (char c : bytes) {
      switch (escape_) {
        case 0:
          if (c == '\x1b') {
            escape_ = 1;
          } else {
            text_ += c;
          }
          break;
        case 1:
          escape_ = c == '[' ? 2 : 0;
          break;
        default:
          if (static_cast<unsigned char>(c) >= 0x40) escape_ = 0;
      }
    }
    // Only the end is searched; the rest goes once it is long.
    if (text_.size() > (1 << 20)) {
      const size_t drop = text_.size() - 4096;
      text_.erase(0, drop);
      searched_ = searched_ > drop ? searched_ - drop : 0;
    }
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  int escape_ = 0;
  std::string text_;
  size_t searched_ = 0;
};

long peakKiBOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

PtyRun ptyRun(const Job& job, const fs::path& binary, const fs::path& dir) {
  fs::remove(dir / "OUT.PRF");
  Pty pty(binary, dir);
  auto step = [&](std::string_view waitText, std::string_view keys) {
    if (!pty.waitFor(waitText, 10)) {
      throw std::runtime_error("the program never showed \"" + std::string(waitText) + "\":\n" +
                               pty.recent());
    }
    pty.keys(keys);
  };
  step("Enter your selection:", "2");
  if (!pty.waitFor("EXCLUDING extension: ", 10)) throw std::runtime_error("no data-set question");
  PtyRun result;
  // The measuring method's own latency: the keys through the pty, the
  // program's reading and echo at its next frame, and the bench's reading.
  double sent = now();
  pty.keys(job.dataSet);
  if (!pty.waitFor(job.dataSet, 10)) throw std::runtime_error("no echo of the name");
  result.roundTrip = now() - sent;
  pty.keys("\r");
  step("Enter name of form.", std::string(job.form) + "\r");
  step("Send form to Printer", "d");
  step("Enter a name for the disk file", "OUT\r");
  if (!pty.waitFor("Output All or Selected", 10)) throw std::runtime_error("no selection question");
  double t0 = now();
  pty.keys("a");
  if (!pty.waitFor("*** Printed", 300)) throw std::runtime_error("no summary:\n" + pty.recent());
  result.seconds = now() - t0;
  if (!pty.waitFor("Press space bar to continue", 10)) throw std::runtime_error("no pause prompt");
  result.peakKiB = peakKiBOf(pty.pid());
  pty.keys(" ");
  step("Enter your selection:", "0");
  pty.waitExit(5);
  return result;
}

void report(const char* what, double seconds, double floor, double bytes) {
  const double records = kRecords;
  std::printf("  %-34s %8.2f ms  %10.0f records/s  %8.1f MB/s  %5.2fx the floor\n", what,
              seconds * 1e3, records / seconds, bytes / seconds / 1e6, seconds / floor);
}

struct JobResult {
  double floor = 0;
  double headless = 0;
  double pty = 0;  // 0: not measured
  double peakMiB = 0;
};

// Each series of runs begins with the disk written back (the data set just
// made, the runs before): dirty pages of earlier work would otherwise be
// written during it, on a core the program or cat may be using.
void writeBack() {
  ::sync();
}

JobResult runJob(const Job& job, const fs::path& binary, const fs::path& dir, ProgramState& state) {
  job.write(dir);
  writeBack();
  JobResult result;
  double headless = 1e9;
  double headlessReplacing = 1e9;
  for (int i = 0; i < job.headlessRuns; ++i) {
    headless = std::min(headless, headlessRun(job, state, false));
    if (job.replacing)
      headlessReplacing = std::min(headlessReplacing, headlessRun(job, state, true));
  }
  wholeProgramRun(job, state);

  const fs::path out = dir / "OUT.PRF";
  const double bytes = static_cast<double>(fs::file_size(out));
  double floor = 1e9;
  double floorReplacing = 1e9;
  writeBack();
  for (int i = 0; i < job.floorRuns; ++i) {
    floor = std::min(floor, catRun(out, dir / "COPY.PRF", false));
    if (job.replacing)
      floorReplacing = std::min(floorReplacing, catRun(out, dir / "COPY.PRF", true));
  }
  fs::remove(dir / "COPY.PRF");

  std::printf("\n%s: %d records x %d form lines, %.1f MB data file, %.1f MB print file\n",
              job.title, kRecords, job.formLines,
              static_cast<double>(fs::file_size(dir / (std::string(job.dataSet) + ".DTA"))) / 1e6,
              bytes / 1e6);
  report("floor: cat print file > new copy", floor, floor, bytes);
  report("(a) headless run phase", headless, floor, bytes);
  if (job.replacing) {
    report("floor: cat print file > old copy", floorReplacing, floorReplacing, bytes);
    report("(a) headless, replacing an old file", headlessReplacing, floorReplacing, bytes);
  }
  result.floor = floor;
  result.headless = headless;

  if (binary.empty() || !fs::exists(binary)) {
    std::printf("  (b) skipped: no terminal binary at %s (build the program first)\n",
                binary.empty() ? "(none given)" : binary.c_str());
  } else {
    const fs::path headlessOut = dir / "HEADLESS.PRF";
    fs::rename(out, headlessOut);
    PtyRun best;
    best.seconds = 1e9;
    writeBack();
    for (int i = 0; i < job.ptyRuns; ++i) {
      PtyRun r = ptyRun(job, binary, dir);
      if (r.seconds < best.seconds) best = r;
      best.peakKiB = std::max(best.peakKiB, r.peakKiB);
    }
    if (!sameFile(out, headlessOut)) throw std::runtime_error("the pty run's print file differs");
    fs::remove(headlessOut);
    report("(b) binary in an 80x25 pty", best.seconds, floor, bytes);
    std::printf("      the pty's own round trip (keys sent until their echo arrives): %.2f ms\n",
                best.roundTrip * 1e3);
    std::printf("      peak memory of the program: %.1f MiB\n",
                static_cast<double>(best.peakKiB) / 1024.0);
    result.pty = best.seconds;
    result.peakMiB = static_cast<double>(best.peakKiB) / 1024.0;
  }
  // The next job's data set is made afresh.
  for (auto& e : fs::directory_iterator(dir))
    fs::remove_all(e.path());
  return result;
}

fs::path makeWorkDirectory() {
  std::string tmpl = (fs::temp_directory_path() / "tabulon-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a directory");
  return tmpl;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path start = fs::current_path();
  fs::path dir;
  int status = 1;
  try {
    const fs::path binary = argc > 1 && argv[1][0] != '-' ? fs::absolute(argv[1]) : fs::path();
    dir = makeWorkDirectory();
    fs::current_path(dir);
    ::setenv("TABULON_PRINTER", (dir / "printer.out").c_str(), 1);
    auto state = std::make_unique<ProgramState>();
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (argc > 2 && (mode == "--headless" || (mode == "--pty" && argc > 3))) {
      // For profiling: only the headless or the pty run phase of one job, as
      // often as asked.
      const bool pty = mode == "--pty";
      const char* name = argc > (pty ? 4 : 3) ? argv[pty ? 4 : 3] : "";
      const Job* job = &kJobs[0];
      for (const Job& j : kJobs) {
        if (std::string_view(name) == j.name) job = &j;
      }
      job->write(dir);
      double best = 1e9;
      for (int i = std::atoi(argv[2]); i > 0; --i) {
        best = std::min(best, pty ? ptyRun(*job, start / argv[3], dir).seconds
                                  : headlessRun(*job, *state, false));
      }
      std::printf("best %s run phase (%s): %.2f ms\n", pty ? "pty" : "headless", job->name,
                  best * 1e3);
      status = 0;
    } else {
      std::printf("Output runs to a print file in %s\n", dir.c_str());
      JobResult results[std::size(kJobs)];
      for (size_t i = 0; i < std::size(kJobs); ++i)
        results[i] = runJob(kJobs[i], binary, dir, *state);
      std::printf(
          "\nGoals: headless within 1.5x the floor, pty within 2x on the letter jobs,\n"
          "peak memory of the program under 8 MiB.\n");
      std::printf("%-30s %10s %16s %16s %12s\n", "job", "floor", "headless", "pty", "memory");
      for (size_t i = 0; i < std::size(kJobs); ++i) {
        const JobResult& r = results[i];
        char pty[32] = "-";
        char memory[32] = "-";
        if (r.pty > 0) {
          std::snprintf(pty, sizeof pty, "%.1f ms %4.2fx", r.pty * 1e3, r.pty / r.floor);
          std::snprintf(memory, sizeof memory, "%.1f MiB", r.peakMiB);
        }
        std::printf("%-30s %7.1f ms %8.1f ms %4.2fx %16s %12s\n", kJobs[i].title, r.floor * 1e3,
                    r.headless * 1e3, r.headless / r.floor, pty, memory);
      }
      status = 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
  } catch (const Failure& f) {
    std::fprintf(stderr, "bench: failure %d at %d\n", f.code, f.location);
  }
  discardAllFiles();
  fs::current_path(start);
  if (!dir.empty()) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return status;
}
