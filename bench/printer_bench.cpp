// A printer run against the print-file run of the same job: the bench's
// 9999-record letter, headless (scripted host), once to a print file and
// once to a printer that is a file (TABULON_PRINTER=FILE), and, when a
// shell is there, to a printer command ("|cat > FILE"). Every figure is the
// best of several runs; the bytes the printer got are checked against the
// print file.
//
//   printer_bench                    the report
//   printer_bench --printer-only N   N printer runs to a file (for profiling)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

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
constexpr int kRuns = 7;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One headless run phase: the dialogue's results in place, the last answer
// typed (and the space bar for the printer), timed until the pause prompt
// after the summary row.
double headlessRun(ProgramState& state, OutputDestination destination) {
  bench::prepareHeadlessJob(state, "BENCH", "LETTER");
  state.output.job.destination = destination;
  if (destination == OutputDestination::Disk) {
    fs::remove("OUT.PRF");
    state.output.job.printFile = TextFile::openForOutput("OUT.PRF", kLocOutOpenPrintFile, true);
  }
  return bench::timeHeadlessRun(state.output,
                                destination == OutputDestination::Printer ? "a " : "a",
                                "*** Printed 9999  of  9999  records.");
}

// The printer's bytes are the print file's lines without its end byte.
void checkPrinterBytes(const fs::path& printed) {
  std::string file = readAll("OUT.PRF");
  if (!file.empty() && file.back() == '\x1a') file.pop_back();
  if (readAll(printed) != file) {
    throw std::runtime_error(printed.string() + " differs from the print file");
  }
}

void report(const char* what, double seconds, double base, double bytes) {
  std::printf("%-40s %8.2f ms  %8.1f MB/s  %5.2fx the print-file run\n", what, seconds * 1e3,
              bytes / seconds / 1e6, seconds / base);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const fs::path dir = fs::absolute("bench-printer-work");
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    bench::writeBenchDataSet(dir, kRecords, bench::IndexOrder::FileOrder);
    bench::writeBenchLetter(dir);
    auto state = std::make_unique<ProgramState>();
    const fs::path printed = dir / "printer.out";

    if (argc == 3 && std::string(argv[1]) == "--printer-only") {
      // For profiling: N printer runs to a file, no report.
      ::setenv("TABULON_PRINTER", printed.c_str(), 1);
      double best = 1e9;
      for (int i = 0; i < std::atoi(argv[2]); ++i) {
        fs::remove(printed);
        best = std::min(best, headlessRun(*state, OutputDestination::Printer));
      }
      std::printf("best printer run: %.2f ms\n", best * 1e3);
      fs::current_path(dir.parent_path());
      fs::remove_all(dir);
      return 0;
    }
    double disk = 1e9;
    double printer = 1e9;
    for (int i = 0; i < kRuns; ++i) {
      disk = std::min(disk, headlessRun(*state, OutputDestination::Disk));
      fs::remove(printed);
      ::setenv("TABULON_PRINTER", printed.c_str(), 1);
      printer = std::min(printer, headlessRun(*state, OutputDestination::Printer));
    }
    checkPrinterBytes(printed);
    const double bytes = static_cast<double>(fs::file_size(printed));

    std::printf("Printer run: %d records of the bench letter, %.1f MB to the printer\n", kRecords,
                bytes / 1e6);
    report("print file (D)", disk, disk, bytes);
    report("printer: a file (TABULON_PRINTER=FILE)", printer, disk, bytes);

    if (std::system("command -v cat >/dev/null 2>&1") == 0) {
      double command = 1e9;
      const std::string value = "|cat > " + printed.string();
      ::setenv("TABULON_PRINTER", value.c_str(), 1);
      for (int i = 0; i < kRuns; ++i) {
        fs::remove(printed);
        command = std::min(command, headlessRun(*state, OutputDestination::Printer));
      }
      checkPrinterBytes(printed);
      report("printer: a command (|cat > FILE)", command, disk, bytes);
    }
    fs::current_path(dir.parent_path());
    fs::remove_all(dir);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "printer_bench: %s\n", e.what());
  } catch (const Failure& f) {
    std::fprintf(stderr, "printer_bench: failure %d at %d\n", f.code, f.location);
  }
  return 1;
}
