// tabulon-export: writes a data set out as a CSV file, so that data kept
// for forms can be opened in a spreadsheet.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "platform/replace_file.h"
#include "tools/export/csv_export.h"

int main(int argc, char** argv) {
  tabulon::cleanUpOnTerminatingSignals();
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  tabulon::tools::ProgressSettings progress;
  progress.terminal = ::isatty(2) == 1;
  int status = tabulon::exporter::exportMain(args, std::cout, std::cerr, progress);
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "tabulon-export: cannot write to standard output\n";
    return 1;
  }
  return status;
}
