// tabulon: the program on a terminal. It takes no arguments and works on
// the data sets and forms of the current directory.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "common/failure.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/printer.h"
#include "platform/terminal.h"
#include "program/program_state.h"

int main(int argc, char** argv) {
  (void)argv;
  if (argc > 1) {
    std::fputs(
        "usage: tabulon\n"
        "Takes no arguments: start it in the directory that holds your data sets and forms.\n",
        stderr);
    return 2;
  }
  if (!tabulon::stdinIsTerminal()) {
    std::fputs("tabulon: standard input is not a terminal; start tabulon in a terminal window.\n",
               stderr);
    return 1;
  }
  if (std::string problem = tabulon::terminalTypeProblem(); !problem.empty()) {
    std::fprintf(stderr,
                 "tabulon: %s; start tabulon in a terminal window that can (such as xterm).\n",
                 problem.c_str());
    return 1;
  }
  // A file-size limit makes a write fail (as a full disk) instead of ending
  // the program.
  std::signal(SIGXFSZ, SIG_IGN);
  int status = 0;
  tabulon::hostStart();
  try {
    static tabulon::ProgramState state;
    status = tabulon::startUp(state);
  } catch (const tabulon::BreakExit&) {
    status = 0;
  } catch (const std::exception& e) {
    tabulon::discardAllFiles();
    tabulon::hostStop();
    std::fprintf(stderr, "tabulon: internal error: %s\n", e.what());
    return 70;
  } catch (...) {
    tabulon::discardAllFiles();
    tabulon::hostStop();
    std::fputs("tabulon: internal error\n", stderr);
    return 70;
  }
  // Nothing is left open at the menu's 0 or the break key; should anything
  // be, its temporary file goes too.
  tabulon::discardAllFiles();
  // A printer command still at work is given a moment, then ended.
  tabulon::printerEndAll();
  tabulon::present(true);
  tabulon::hostStop();
  return status;
}
