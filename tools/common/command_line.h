// The command lines of the four tools, read one way: long options as
// "--name" or, with a value, "--name VALUE" and "--name=VALUE"; a short
// form "-o VALUE" (or "-oVALUE") where a tool gives one; "--" ends the
// options; "-" and every word that starts with no "-" is an operand, before
// or after the options. --help (-h) and --version are every tool's and end
// the reading where they stand. A wrong command line is a UsageError, which
// usageErrorText shows in the one form all the tools use.
//
// Each tool has one table of its options (CommandLineTable): what the
// reader knows of each and its lines of the help text, which usageText
// makes from it. readCommandLine is how every tool begins.
#pragma once

#include <functional>
#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::tools {

struct OptionSpec {
  std::string_view name = {};  // "--lengths"; empty for a heading
  bool takesValue = false;
  // The message when the value is missing; empty: "NAME needs a value".
  std::string_view needsValue = {};
  char letter = 0;  // 'o' for a short form -o; 0 for none
  // For the help: what follows the option ("L1,L2,..."), and the lines that
  // explain it, '\n' between them. An option without help is read but not
  // listed (an alias, one the tool only refuses); a row without a name is a
  // heading, its help shown as it stands.
  std::string_view placeholder = {};
  std::string_view help = {};
  bool helpShowsLetter = false;  // "-o OUT.pdf" in place of "--output OUT.pdf"
};

// A tool's command line: its options in the order the help lists them.
struct CommandLineTable {
  std::string_view program = {};
  std::string_view synopsis = {};  // the help's lines before the options
  std::vector<OptionSpec> options = {};
  size_t helpColumn = 0;          // where the options' lines of help begin
  std::string_view closing = {};  // the help's lines after them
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

// The text of --help: the synopsis, a line or more for each option with
// help (the name and placeholder, then the help from the table's column, or
// from the next line when they reach it), --help and --version, the
// closing.
std::string usageText(const CommandLineTable& table);

// How every tool begins. The arguments are read by the table; --help and
// --version are answered through `answer` (exit status 0, or 1 when it
// could not be written); otherwise `take`, the tool's own reading, gets
// the line. A UsageError of either is told on `err` (exit status 2),
// made safe for a terminal. Returns -1 to go on, else the exit status.
int readCommandLine(const std::vector<std::string>& args, const CommandLineTable& table,
                    const std::function<bool(std::string_view)>& answer, std::ostream& err,
                    const std::function<void(const CommandLine&)>& take);
// The same, answering on a stream.
int readCommandLine(const std::vector<std::string>& args, const CommandLineTable& table,
                    std::ostream& out, std::ostream& err,
                    const std::function<void(const CommandLine&)>& take);

}  // namespace tabulon::tools
