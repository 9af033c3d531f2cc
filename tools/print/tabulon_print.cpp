// tabulon-print: the output run of a form without the screens, for scripts
// and scheduled jobs.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "platform/printer.h"
#include "tools/print/print_job.h"

int main(int argc, char** argv) {
  tabulon::print::stopOnSignal();
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = tabulon::print::printMain(args, STDOUT_FILENO, std::cerr);
  // What a printer command left running in its session ends with the job.
  tabulon::printerEndAll();
  return status;
}
