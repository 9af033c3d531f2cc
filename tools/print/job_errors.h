// What stops a tabulon-print job, as the steps throw it and printMain
// reports it: a file that failed, a printer command that failed, wrong
// usage.
#pragma once

#include <string>

#include "common/failure.h"
#include "tools/common/command_line.h"

namespace tabulon::print {

inline constexpr const char* kProgram = "tabulon-print";

using tools::UsageError;

// A file that could not be read or written: which, the program's code, and
// for a file of the host system the system's own reason.
struct FileError {
  std::string file;
  int code;
  std::string reason;
};

// Runs one step on a file; a failure is reported with the file's name.
template <class Step>
auto onFile(const std::string& file, Step&& step) {
  try {
    return step();
  } catch (const Failure& failure) {
    throw FileError{file, failure.code, {}};
  }
}

// A printer command that took the job and then failed: the message, with
// the end of what the command wrote to its standard error.
struct CommandFailed {
  std::string message;
  std::string errorTail;
};

}  // namespace tabulon::print
