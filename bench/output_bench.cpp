// The output run to disk against the floor of copying its print file, for
// three jobs: the letter over an index in data-file order, the same letter
// over an alphabetical index (reads jump through the data file), and wide
// records (31,611 bytes, a 316 MB data file) in a shuffled index.
//
//   output_bench [path of the tabulon binary]
//   output_bench --headless N [letter|alphabetical|wide]
//                                (for profiling: N headless runs, no report)
//
// (a) headless: the program's logic with the scripted host; the run phase is
//     timed from the last answer of the dialogue to the pause prompt after
//     the summary row (print file closed).
// (b) the real binary in an 80x25 pseudo-terminal read by tmux: from sending
//     the last answer to the moment the pane shows "*** Printed"; its peak
//     memory is read from /proc when the summary shows.
// The floor is `cat` of the job's finished print file to a new file on the
// same disk, measured in the same run. Every figure is the best of several
// runs. The data sets are made in a temporary directory, removed at the end.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/data_set_generator.h"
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
    {"letter", "letter, index in file order", "BENCH", "LETTER", 66, 7, 9, 3, true,
     [](const fs::path& dir) {
       bench::writeBenchDataSet(dir, kRecords, bench::IndexOrder::FileOrder);
       bench::writeBenchLetter(dir);
     }},
    {"alphabetical", "letter, alphabetical index", "BENCH", "LETTER", 66, 7, 9, 3, true,
     [](const fs::path& dir) {
       bench::writeBenchDataSet(dir, kRecords, bench::IndexOrder::Alphabetical);
       bench::writeBenchLetter(dir);
     }},
    {"wide", "wide records, shuffled index", "WIDE", "WIDE", 60, 3, 3, 2, false,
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

bool screenShows(std::string_view text) {
  for (int r = 1; r <= kScreenRows; ++r) {
    if (console().rowText(r).find(text) != std::string::npos) return true;
  }
  return false;
}

// (a) One headless run: the dialogue's results are put in place as the
// setup flow leaves them, the last answer ("a") is typed, and runOutput runs
// until its pause prompt waits for a key. `replace`: an old OUT.PRF is
// replaced (ext4 then writes the new file back when it is renamed over the
// old one), otherwise the print file is new.
double headlessRun(const Job& job, ProgramState& state, bool replace) {
  console().reset();
  resetProgramState(state);
  TextFile header = TextFile::openForInput(std::string(job.dataSet) + ".HDR", kLocOutOpenHeader);
  state.work.catalog.load(header, job.dataSet, state.work.dataSetName, kLocHeaderRead);
  TextFile form = TextFile::openForInput(std::string(job.form) + ".FRM", kLocOutOpenForm);
  state.work.form.load(form, false, kLocFormRead);
  closeAllFiles(kLocOutOpenForm);
  state.work.formName = job.form;
  state.output.references = collectReferences(state.work.form, state.work.catalog.fieldCount);
  state.output.job.destination = OutputDestination::Disk;
  if (!replace) fs::remove("OUT.PRF");
  state.output.job.printFile = TextFile::openForOutput("OUT.PRF", kLocOutOpenPrintFile, true);
  setKeyScript("a");
  askSelection(state.output);
  double t0 = now();
  try {
    runOutput(state.output);
    throw std::runtime_error("the run did not stop at its pause prompt");
  } catch (const ScriptExhausted&) {
  }
  double t1 = now();
  if (!screenShows("*** Printed 9999  of  9999  records.")) {
    throw std::runtime_error("the summary row is missing");
  }
  return t1 - t0;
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

std::string shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  ::pclose(p);
  return out;
}

// (b) The real binary in tmux.
struct PtyRun {
  double seconds = 0;
  double roundTrip = 0;  // typing a name at a question until the pane shows it
  long peakKiB = 0;
};

class Tmux {
 public:
  explicit Tmux(const fs::path& dir) : socket_("tabulon-bench-" + std::to_string(::getpid())) {
    conf_ = dir / "tmux.conf";
    std::ofstream(conf_) << "set -g status off\n";
  }
  ~Tmux() { run("kill-server 2>/dev/null"); }
  std::string run(const std::string& args) const {
    return shell("tmux -L " + socket_ + " -f " + conf_.string() + " " + args);
  }
  std::string screen() const { return run("capture-pane -p -t bench"); }
  bool waitFor(std::string_view text, double timeout) const {
    double until = now() + timeout;
    while (now() < until) {
      if (screen().find(text) != std::string::npos) return true;
      // Each poll starts a tmux client; back to back they would compete with
      // the program being timed.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void keys(const std::string& k) const { run("send-keys -t bench " + k); }

 private:
  std::string socket_;
  fs::path conf_;
};

long peakKiBOf(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

PtyRun ptyRun(const Job& job, const fs::path& binary, const fs::path& dir) {
  Tmux tmux(dir);
  fs::remove(dir / "OUT.PRF");
  tmux.run("new-session -d -s bench -x 80 -y 25 -c " + dir.string() + " 'exec " + binary.string() +
           "'");
  auto step = [&](std::string_view waitText, const std::string& keys) {
    if (!tmux.waitFor(waitText, 10)) {
      throw std::runtime_error("the pane never showed \"" + std::string(waitText) + "\":\n" +
                               tmux.screen());
    }
    tmux.keys(keys);
  };
  step("Enter your selection:", "2");
  if (!tmux.waitFor("Enter name of data file", 10))
    throw std::runtime_error("no data-set question");
  PtyRun result;
  // The measuring method's own latency: send-keys, the program's echo, tmux
  // and capture-pane, for a few keys at a question.
  double sent = now();
  tmux.keys(job.dataSet);
  if (!tmux.waitFor(std::string("extension: ") + job.dataSet, 10)) {
    throw std::runtime_error("no echo of the name");
  }
  result.roundTrip = now() - sent;
  tmux.keys("Enter");
  step("Enter name of form.", std::string(job.form) + " Enter");
  step("Send form to Printer", "d");
  step("Enter a name for the disk file", "OUT Enter");
  if (!tmux.waitFor("Output All or Selected", 10))
    throw std::runtime_error("no selection question");
  double t0 = now();
  tmux.keys("a");
  if (!tmux.waitFor("*** Printed", 300)) throw std::runtime_error("no summary:\n" + tmux.screen());
  result.seconds = now() - t0;
  std::string pid = tmux.run("display-message -p -t bench '#{pane_pid}'");
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r'))
    pid.pop_back();
  tmux.waitFor("Press space bar to continue", 10);
  result.peakKiB = peakKiBOf(pid);
  tmux.keys("Space");
  step("Enter your selection:", "0");
  for (int i = 0; i < 100 && tmux.run("has-session -t bench 2>&1").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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

JobResult runJob(const Job& job, const fs::path& binary, const fs::path& dir, ProgramState& state) {
  job.write(dir);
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
  } else if (shell("command -v tmux").empty()) {
    std::printf("  (b) skipped: tmux is not installed\n");
  } else {
    const fs::path headlessOut = dir / "HEADLESS.PRF";
    fs::rename(out, headlessOut);
    PtyRun best;
    best.seconds = 1e9;
    for (int i = 0; i < job.ptyRuns; ++i) {
      PtyRun r = ptyRun(job, binary, dir);
      if (r.seconds < best.seconds) best = r;
      best.peakKiB = std::max(best.peakKiB, r.peakKiB);
    }
    if (!sameFile(out, headlessOut)) throw std::runtime_error("the pty run's print file differs");
    fs::remove(headlessOut);
    report("(b) binary in an 80x25 pty (tmux)", best.seconds, floor, bytes);
    std::printf(
        "      of which the tmux round trip (keys sent until the pane shows them): %.2f ms\n",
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
    if (argc > 2 && std::string_view(argv[1]) == "--headless") {
      // For profiling: only the headless run phase of one job, as often as asked.
      const Job* job = &kJobs[0];
      for (const Job& j : kJobs) {
        if (argc > 3 && std::string_view(argv[3]) == j.name) job = &j;
      }
      job->write(dir);
      double best = 1e9;
      for (int i = std::atoi(argv[2]); i > 0; --i)
        best = std::min(best, headlessRun(*job, *state, false));
      std::printf("best headless run phase (%s): %.2f ms\n", job->name, best * 1e3);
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
