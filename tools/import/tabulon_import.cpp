// tabulon-import: builds a data set (header, data and index file) from a
// CSV file, so that forms can be merged with data kept in a spreadsheet.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "platform/replace_file.h"
#include "tools/import/import_command.h"

int main(int argc, char** argv) {
  tabulon::cleanUpOnTerminatingSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  tabulon::tools::ProgressSettings progress;
  progress.terminal = ::isatty(2) == 1;
  return tabulon::import::importMain(args, std::cout, std::cerr, progress);
}
