// tabulon: the program on a terminal. It takes no arguments but --help and
// --version, and works on the data sets and forms of the current directory.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "common/failure.h"
#include "common/version.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/folder_settings.h"
#include "platform/host.h"
#include "platform/printer.h"
#include "platform/terminal.h"
#include "program/program_state.h"

namespace {

constexpr const char kHelp[] =
    "Usage: tabulon\n"
    "       tabulon --help | --version\n"
    "Merges forms with the records of a data set, on a terminal of at least 80x25.\n"
    "\n"
    "It takes no other arguments: start it in the folder that holds your data sets\n"
    "(NAME.HDR, NAME.DTA, NAME.INX) and forms (NAME.FRM); the menu does the rest.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "TABULON_PRINTER names the printer (a device, a file, or |command);\n"
    "TABULON_DRIVE_<letter> the folder a drive letter such as B: stands for;\n"
    "TABULON_CODEPAGE the code page of the folder's data sets and forms for this\n"
    "run, over the one its TABULON.CFG records (437 where it records none).\n"
    "Exit status: 0 done, 1 no terminal to run in, 2 wrong usage.\n";

}  // namespace

int main(int argc, char** argv) {
  // The one argument taken alone; anything else is refused without echoing
  // it, as it could hold terminal control codes.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("tabulon %s\n", tabulon::kVersion);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc > 1) {
    std::fputs("tabulon: takes no arguments; see 'tabulon --help'.\n", stderr);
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
  // The screen shows the bytes above 127 as the folder's code page has them,
  // and typed letters become its bytes.
  try {
    tabulon::setActiveCodePage(tabulon::runCodePage("."));
  } catch (const tabulon::CodePageError& e) {
    std::fprintf(stderr, "tabulon: %s\n", e.what());
    return 2;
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
