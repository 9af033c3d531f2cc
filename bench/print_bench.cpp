// tabulon-print on the letter job against the floors of copying its output.
//
//   print_bench PATH-OF-TABULON-PRINT
//
// The job is the bench's 9999-record letter, written as a print file; both
// tabulon-print and the floors are timed as whole processes, from fork to
// exit, into a new file and over an old one. Two floors: `cat` of the
// finished print file, and the same copy made durable as tabulon-print
// makes its file (`dd conv=fsync`). Then the start-up alone (--help beside
// `true`), --split of the job into a file per record beside `cp -r` of the
// same files and that copy followed by `sync -f`, and --each true per
// record, and --group-by of 9999 invoice lines into 1000 invoices beside
// `cat` of its print file. Each figure is taken in several series, each the best of a few
// runs after a `sync`, the figures' runs in turn; the figures are the
// series' median with their lowest and highest beside it, as the machine
// may be shared.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/data_set_generator.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 9999;
constexpr int kSeries = 5;
constexpr int kRuns = 5;
constexpr int kSplitRuns = 2;
constexpr int kEachRecords = 1000;
constexpr int kStartRuns = 200;
constexpr int kGroups = 1000;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs a program with standard output to `out` (unless empty) and standard
// error to `err`; the seconds from fork to exit. The error file is made
// empty before the clock starts: truncating the few bytes a run before left
// there costs about half a millisecond on ext4, which would fall only on the
// programs that write to it.
double timed(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err) {
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (errFd < 0) throw std::runtime_error("cannot open " + err.string());
  const double t0 = now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!out.empty()) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
    }
    if (::dup2(errFd, 2) < 0) ::_exit(126);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double t1 = now();
  ::close(errFd);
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

// A figure over the series: the best run of each.
struct Figure {
  std::vector<double> series;
  double median() const {
    std::vector<double> v = series;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  double low() const { return *std::min_element(series.begin(), series.end()); }
  double high() const { return *std::max_element(series.begin(), series.end()); }
};

// Takes each figure in kSeries series of `runs` runs, each series after a
// sync, the figures' runs taken in turn (one run of each, then the next of
// each), so that a busy moment of the machine falls on all of them alike:
// the machine's pace changes within a series, and figures taken one after
// the other came out apart by a fifth.
void measure(int runs, const std::vector<std::pair<Figure*, std::function<double()>>>& figures) {
  for (int s = 0; s < kSeries; ++s) {
    ::sync();
    std::vector<double> best(figures.size(), 1e9);
    for (int i = 0; i < runs; ++i) {
      for (size_t f = 0; f < figures.size(); ++f)
        best[f] = std::min(best[f], figures[f].second());
    }
    for (size_t f = 0; f < figures.size(); ++f)
      figures[f].first->series.push_back(best[f]);
  }
}

void report(const char* what, const Figure& f, double bytes, const std::vector<Figure*>& floors) {
  const double t = f.median();
  std::printf("%-36s %8.2f ms (%7.2f-%7.2f)  %8.0f records/s  %7.1f MB/s", what, t * 1e3,
              f.low() * 1e3, f.high() * 1e3, kRecords / t, bytes / t / 1e6);
  for (const Figure* floor : floors)
    std::printf("  %5.2fx", t / floor->median());
  std::printf("\n");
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
    auto run = [&](const std::vector<std::string>& command, const fs::path& out,
                   const char* removeFirst) -> std::function<double()> {
      return [&, command, out, removeFirst] {
        if (removeFirst != nullptr) fs::remove_all(removeFirst);
        return timed(command, out, err);
      };
    };
    const std::vector<std::string> cat = {"cat", "OUT.PRF"};
    const std::vector<std::string> dd = {"dd",      "if=OUT.PRF", "of=COPY.PRF",
                                         "bs=128K", "conv=fsync", "status=none"};
    Figure fresh, replacing, floor, floorReplacing, synced, syncedReplacing;
    measure(kRuns, {{&fresh, run(job, {}, "OUT.PRF")},
                    {&replacing, run(job, {}, nullptr)},
                    {&floor, run(cat, "COPY.PRF", "COPY.PRF")},
                    {&floorReplacing, run(cat, "COPY.PRF", nullptr)},
                    {&synced, run(dd, {}, "COPY.PRF")},
                    {&syncedReplacing, run(dd, {}, nullptr)}});
    const double bytes = static_cast<double>(fs::file_size("OUT.PRF"));
    std::printf("tabulon-print BENCH LETTER OUT.PRF: %d records, %.1f MB print file\n", kRecords,
                bytes / 1e6);
    std::printf(
        "Median of %d series (lowest-highest), each the best of %d runs; the times the\n"
        "floors: cat, then cat and fsync (dd conv=fsync).\n",
        kSeries, kRuns);
    std::printf("New print file:\n");
    report("floor: cat print file > new copy", floor, bytes, {&floor, &synced});
    report("floor: dd conv=fsync to a new copy", synced, bytes, {&floor, &synced});
    report("tabulon-print", fresh, bytes, {&floor, &synced});
    std::printf("Print file replacing an old one:\n");
    report("floor: cat print file > old copy", floorReplacing, bytes,
           {&floorReplacing, &syncedReplacing});
    report("floor: dd conv=fsync over old copy", syncedReplacing, bytes,
           {&floorReplacing, &syncedReplacing});
    report("tabulon-print", replacing, bytes, {&floorReplacing, &syncedReplacing});

    // --group-by: 9999 invoice lines of 1000 customers, an invoice each,
    // against cat of the print file it writes.
    tabulon::bench::writeInvoiceLines(dir, kRecords, kGroups);
    tabulon::bench::writeInvoiceForm(dir);
    const std::vector<std::string> grouped = {tool, "--group-by", "CUSTNO",  "--detail",
                                              "7",  "INVLINES",   "INVOICE", "GROUPS.PRF"};
    timed(grouped, {}, err);
    if (contents(err) != "Printed 9999 of 9999 records in 1000 groups.\n") {
      throw std::runtime_error("tabulon-print --group-by said: " + contents(err));
    }
    Figure grouping, groupFloor;
    measure(kRuns, {{&grouping, run(grouped, {}, "GROUPS.PRF")},
                    {&groupFloor, run({"cat", "GROUPS.PRF"}, "COPY.PRF", "COPY.PRF")}});
    const double groupBytes = static_cast<double>(fs::file_size("GROUPS.PRF"));
    std::printf(
        "--group-by CUSTNO: %d invoice lines of %d customers, %.1f MB print file; the\n"
        "times cat of it:\n",
        kRecords, kGroups, groupBytes / 1e6);
    report("floor: cat print file > new copy", groupFloor, groupBytes, {&groupFloor});
    report("tabulon-print --group-by", grouping, groupBytes, {&groupFloor});

    // Start-up alone, the part of every small job: --help beside `true`.
    double help = 1e9, bare = 1e9;
    for (int i = 0; i < kStartRuns; ++i) {
      help = std::min(help, timed({tool, "--help"}, "/dev/null", err));
      bare = std::min(bare, timed({"true"}, "/dev/null", err));
    }
    std::printf("Start-up, best of %d: tabulon-print --help %.2f ms, true %.2f ms (%.2fx)\n",
                kStartRuns, help * 1e3, bare * 1e3, help / bare);

    // --split into a file per record against copying a folder of the same
    // files: one create and write per file; and that copy made durable.
    const std::vector<std::string> split = {tool, "--split", "split/{#:4}.prf", "BENCH", "LETTER"};
    timed(split, {}, err);
    Figure splitting, copying, copySynced;
    measure(kSplitRuns, {{&splitting, run(split, {}, "split")},
                         {&copying, run({"cp", "-r", "split", "copy"}, {}, "copy")},
                         {&copySynced, [&] {
                            fs::remove_all("copy");
                            return timed({"cp", "-r", "split", "copy"}, {}, err) +
                                   timed({"sync", "-f", "copy"}, {}, err);
                          }}});
    std::printf("--split into %d files; the times the floors: cp -r, then cp -r and sync -f:\n",
                kRecords);
    report("floor: cp -r of the files", copying, bytes, {&copying, &copySynced});
    report("floor: cp -r, then sync -f", copySynced, bytes, {&copying, &copySynced});
    report("tabulon-print --split", splitting, bytes, {&copying, &copySynced});

    // --each true: bounded by starting a shell per record.
    const std::vector<std::string> each = {
        tool, "--limit", std::to_string(kEachRecords), "--each", "true", "BENCH", "LETTER"};
    Figure eachTime;
    measure(kSplitRuns, {{&eachTime, run(each, {}, nullptr)}});
    std::printf("--each true over %d records: %.2f ms (%.2f-%.2f), %.3f ms a record\n",
                kEachRecords, eachTime.median() * 1e3, eachTime.low() * 1e3, eachTime.high() * 1e3,
                eachTime.median() * 1e3 / kEachRecords);
    fs::current_path(dir.parent_path());
    fs::remove_all(dir);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "print_bench: %s\n", e.what());
  }
  return 1;
}
