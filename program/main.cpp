// tabulon: the program on a terminal. It takes no arguments and works on
// the data sets and forms of the current directory.
#include <cstdio>
#include <exception>
#include <string>

#include "common/failure.h"
#include "platform/console.h"
#include "platform/host.h"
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
  int status = 0;
  tabulon::hostStart();
  try {
    static tabulon::ProgramState state;
    status = tabulon::startUp(state);
  } catch (const tabulon::BreakExit&) {
    status = 0;
  } catch (const std::exception& e) {
    tabulon::hostStop();
    std::fprintf(stderr, "tabulon: internal error: %s\n", e.what());
    return 70;
  } catch (...) {
    tabulon::hostStop();
    std::fputs("tabulon: internal error\n", stderr);
    return 70;
  }
  tabulon::present(true);
  tabulon::hostStop();
  return status;
}
