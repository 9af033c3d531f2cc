// The command lines of the four tools, read one way: long options as
// "--name" or, with a value, "--name VALUE" and "--name=VALUE"; a short
// form "-o VALUE" (or "-oVALUE") where a tool gives one; "--" ends the
// options; "-" and every word that starts with no "-" is an operand, before
// or after the options. --help (-h) and --version are every tool's and end
// the reading where they stand. A wrong command line is a UsageError, which
// usageErrorText shows in the one form all the tools use.
//
// Standard C++ only, so that tabulon-pdf, which has no part of the program
// but the code page table, can link it as well.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::tools {

struct OptionSpec {
  std::string_view name;  // "--lengths"
  bool takesValue = false;
  // The message when the value is missing; empty: "NAME needs a value".
  std::string_view needsValue = {};
  char letter = 0;  // 'o' for a short form -o; 0 for none
};

// One option as given, in the order given (an option given twice is there
// twice); `name` is the long name also where the short form was used.
struct GivenOption {
  std::string_view name;
  std::string value;
};

struct CommandLine {
  std::vector<GivenOption> options;
  std::vector<std::string> operands;
  bool help = false;     // --help or -h: nothing after it was read
  bool version = false;  // --version: nothing after it was read

  bool has(std::string_view name) const;
};

// The message is the line shown after "PROGRAM: ".
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The arguments without the program's name.
CommandLine parseCommandLine(const std::vector<std::string>& args,
                             std::span<const OptionSpec> options);

// "PROGRAM: MESSAGE" and the line that names --help, as a wrong command line
// is answered (exit status 2). The message is shown as given: a caller
// makes outside text safe for a terminal first.
std::string usageErrorText(std::string_view program, std::string_view message);

// "tabulon-print 1.1" and a line end, for --version.
std::string versionText(std::string_view program);

// What --help (`usage`) or --version answers on standard output; empty when
// the command line gave neither.
std::string helpOrVersionText(const CommandLine& line, std::string_view program,
                              std::string_view usage);

}  // namespace tabulon::tools
