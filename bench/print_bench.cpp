// tabulon-print on the letter job against the floor of copying its output.
//
//   print_bench PATH-OF-TABULON-PRINT
//
// The job is the bench's 9999-record letter, written as a print file; both
// tabulon-print and the floor (`cat` of the finished print file) are timed
// as whole processes, from fork to exit, into a new file and over an old
// one; the start-up alone (--help beside `true`); then --split of the job
// into a file per record beside `cp -r` of the same files, and --each true
// per record. Every figure is the best of several runs.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/data_set_generator.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 9999;
constexpr int kRuns = 15;
constexpr int kSplitRuns = 5;
constexpr int kEachRecords = 1000;
constexpr int kStartRuns = 200;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs a program with standard output to `out` (unless empty) and standard
// error to `err`; the seconds from fork to exit.
double timed(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err) {
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const double t0 = now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!out.empty()) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
    }
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double t1 = now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " failed");
  }
  return t1 - t0;
}

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void report(const char* what, double seconds, double floor, double bytes) {
  std::printf("%-34s %8.2f ms  %10.0f records/s  %8.1f MB/s  %5.2fx the floor\n", what,
              seconds * 1e3, kRecords / seconds, bytes / seconds / 1e6, seconds / floor);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) throw std::runtime_error("usage: print_bench PATH-OF-TABULON-PRINT");
    const std::string tool = fs::absolute(argv[1]).string();
    const fs::path dir = fs::absolute("print-bench-work");
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    tabulon::bench::writeBenchDataSet(dir, kRecords, tabulon::bench::IndexOrder::FileOrder);
    tabulon::bench::writeBenchLetter(dir);

    const std::vector<std::string> job = {tool, "BENCH", "LETTER", "OUT.PRF"};
    const fs::path err = dir / "stderr.txt";
    timed(job, {}, err);
    if (contents(err) != "Printed 9999 of 9999 records.\n") {
      throw std::runtime_error("tabulon-print said: " + contents(err));
    }
    double fresh = 1e9, replacing = 1e9, floor = 1e9, floorReplacing = 1e9;
    for (int i = 0; i < kRuns; ++i) {
      fs::remove("OUT.PRF");
      fresh = std::min(fresh, timed(job, {}, err));
      replacing = std::min(replacing, timed(job, {}, err));
      fs::remove("COPY.PRF");
      floor = std::min(floor, timed({"cat", "OUT.PRF"}, "COPY.PRF", err));
      floorReplacing = std::min(floorReplacing, timed({"cat", "OUT.PRF"}, "COPY.PRF", err));
    }
    const double bytes = static_cast<double>(fs::file_size("OUT.PRF"));
    std::printf("tabulon-print BENCH LETTER OUT.PRF: %d records, %.1f MB print file\n", kRecords,
                bytes / 1e6);
    std::printf("New print file:\n");
    report("floor: cat print file > new copy", floor, floor, bytes);
    report("tabulon-print", fresh, floor, bytes);
    std::printf("Print file replacing an old one:\n");
    report("floor: cat print file > old copy", floorReplacing, floorReplacing, bytes);
    report("tabulon-print", replacing, floorReplacing, bytes);

    // Start-up alone, the part of every small job: --help beside `true`.
    double help = 1e9, bare = 1e9;
    for (int i = 0; i < kStartRuns; ++i) {
      help = std::min(help, timed({tool, "--help"}, "/dev/null", err));
      bare = std::min(bare, timed({"true"}, "/dev/null", err));
    }
    std::printf("Start-up, best of %d: tabulon-print --help %.2f ms, true %.2f ms (%.2fx)\n",
                kStartRuns, help * 1e3, bare * 1e3, help / bare);

    // --split into a file per record against copying a folder of the same
    // files: one create and write per file.
    const std::vector<std::string> split = {tool, "--split", "split/{#:4}.prf", "BENCH", "LETTER"};
    double splitting = 1e9, copying = 1e9;
    for (int i = 0; i < kSplitRuns; ++i) {
      fs::remove_all("split");
      splitting = std::min(splitting, timed(split, {}, err));
      fs::remove_all("copy");
      copying = std::min(copying, timed({"cp", "-r", "split", "copy"}, {}, err));
    }
    std::printf("--split into %d files:\n", kRecords);
    report("floor: cp -r of the files", copying, copying, bytes);
    report("tabulon-print --split", splitting, copying, bytes);

    // --each true: bounded by starting a shell per record.
    const std::vector<std::string> each = {
        tool, "--limit", std::to_string(kEachRecords), "--each", "true", "BENCH", "LETTER"};
    double eachTime = 1e9;
    for (int i = 0; i < kSplitRuns; ++i)
      eachTime = std::min(eachTime, timed(each, {}, err));
    std::printf("--each true over %d records: %.2f ms, %.3f ms a record\n", kEachRecords,
                eachTime * 1e3, eachTime * 1e3 / kEachRecords);
    fs::current_path(dir.parent_path());
    fs::remove_all(dir);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "print_bench: %s\n", e.what());
  }
  return 1;
}
