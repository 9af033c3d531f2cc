// The tools' one reader of command lines.
#include "tools/common/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tabulon::test {
namespace {

using tools::CommandLine;
using tools::OptionSpec;
using tools::parseCommandLine;
using tools::UsageError;

// The table covers three shapes of option: --flag takes no value, --list brings its own text for a
// missing value, and --output leaves needsValue unset, so a missing value gives the general
// "--output needs a value".
constexpr OptionSpec kOptions[] = {
    {.name = "--flag"},
    {.name = "--list", .takesValue = true, .needsValue = "--list needs a list"},
    {.name = "--output", .takesValue = true, .letter = 'o'},
};

// The options read, as "name=value" (a flag as its name), then the operands.
std::string shown(const CommandLine& line) {
  std::string text;
  // An option with an empty value prints like a flag, so "--list=" shows as "--list ". The long
  // name is printed even when the letter was typed: "-o x.pdf" shows as "--output=x.pdf".
  for (const auto& o : line.options)
    text += std::string(o.name) + (o.value.empty() ? "" : "=" + o.value) + " ";
  text += "|";
  for (const auto& a : line.operands)
    text += " " + a;
  return text;
}

TEST(CommandLineTest, ReadsOptionsAndOperandsInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string read;
  };
  // Options and operands may be mixed. A lone "-" is an operand, while "--" is dropped and turns
  // what follows into operands, so the "--flag" and "-o" after it are not read as options.
  const Case cases[] = {
      {{"A", "--flag", "B"}, "--flag | A B"},
      {{"--list", "1,2", "--list=3"}, "--list=1,2 --list=3 |"},
      {{"--list", "--flag"}, "--list=--flag |"},  // a value may start with a dash
      {{"--list="}, "--list |"},                  // an empty value is the tool's to judge
      {{"-o", "x.pdf", "-oy.pdf", "--output=z"}, "--output=x.pdf --output=y.pdf --output=z |"},
      {{"-", "--", "--flag", "-o"}, "| - --flag -o"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    EXPECT_EQ(shown(parseCommandLine(c.args, kOptions)), c.read);
  }
}

TEST(CommandLineTest, HelpAndVersionEndTheReadingWhereTheyStand) {
  // The unknown --bogus raises nothing because reading stops at --help. In the same way --list may
  // lack its value below, since it stands after --version.
  EXPECT_TRUE(parseCommandLine({"--flag", "--help", "--bogus"}, kOptions).help);
  EXPECT_TRUE(parseCommandLine({"-h"}, kOptions).help);
  const CommandLine version = parseCommandLine({"--version", "--list"}, kOptions);
  EXPECT_TRUE(version.version);
  EXPECT_FALSE(version.help);
  // Here the error stands before --help, so it is met first and thrown.
  EXPECT_THROW(parseCommandLine({"--bogus", "--help"}, kOptions), UsageError);
}

TEST(CommandLineTest, RefusesWhatNoOptionIs) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // An unknown option is quoted as typed, value included. A missing value is reported under the
  // spelling used, "-o" or "--output".
  const Case cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--flag=1"}, "unknown option --flag=1"},
      {{"-x"}, "unknown option -x"},
      {{"--fla"}, "unknown option --fla"},  // no abbreviations
      {{"A", "--list"}, "--list needs a list"},
      {{"-o"}, "-o needs a value"},
      {{"--output"}, "--output needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      parseCommandLine(c.args, kOptions);
      // Reached only when parsing returns normally; without it a case that raises no error would
      // pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const UsageError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(tools::usageErrorText("tabulon-x", "unknown option -x"),
            "tabulon-x: unknown option -x\nTry 'tabulon-x --help'.\n");
}

// The help made from a table: the options' lines at the column, a label
// too long for it on a line of its own, headings as they stand, a short
// form shown where asked, and rows without help left out.
TEST(CommandLineTest, UsageTextIsMadeFromTheTable) {
  // With helpColumn 14, the label "  --list A,B" takes 12 places and fits, while "  --lengthy
  // ONE|TWO|THREE" takes 25 and pushes its text to the next line. The --help and --version lines
  // have no row here; usageText adds them after the table's rows.
  const tools::CommandLineTable table = {
      .program = "tabulon-x",
      .synopsis = "Usage: tabulon-x [options] FILE\n\n",
      .options = {{.name = "--flag", .help = "a flag"},
                  {.name = "--alias"},
                  {.help = "Values:"},
                  {.name = "--list",
                   .takesValue = true,
                   .placeholder = "A,B",
                   .help = "a list,\nover two lines"},
                  {.name = "--lengthy", .placeholder = "ONE|TWO|THREE", .help = "too long a label"},
                  {.name = "--output",
                   .takesValue = true,
                   .letter = 'o',
                   .placeholder = "OUT",
                   .help = "the output",
                   .helpShowsLetter = true}},
      .helpColumn = 14,
      .closing = "\nExit status: 0.\n",
  };
  EXPECT_EQ(tools::usageText(table),
            "Usage: tabulon-x [options] FILE\n"
            "\n"
            "  --flag      a flag\n"
            "Values:\n"
            "  --list A,B  a list,\n"
            "              over two lines\n"
            "  --lengthy ONE|TWO|THREE\n"
            "              too long a label\n"
            "  -o OUT      the output\n"
            "  --help      show this text\n"
            "  --version   show the version\n"
            "\n"
            "Exit status: 0.\n");
}

// How every tool begins: the status it ends with, or -1 and the line read.
TEST(CommandLineTest, ReadCommandLineAnswersOrRefusesOrGoesOn) {
  const tools::CommandLineTable table = {.program = "tabulon-x",
                                         .synopsis = "Usage: tabulon-x\n",
                                         .options = {{.name = "--flag"}},
                                         .helpColumn = 12};
  struct Case {
    std::vector<std::string> args;
    bool answerWritten;
    int status;
    std::string out, err;
  };
  // The status is 0 for an answer written, 1 for one that could not be written, 2 for a usage
  // error, and -1 when the tool is to go on.
  const Case cases[] = {
      {{"--flag", "A"}, true, -1, "", ""},
      {{"--version"}, true, 0, tools::versionText("tabulon-x"), ""},
      {{"--help"}, false, 1, "", ""},  // the answer could not be written
      {{"--bogus"}, true, 2, "", "tabulon-x: unknown option --bogus\nTry 'tabulon-x --help'.\n"},
      // The tool's own refusal, made safe for a terminal.
      {{"\x1b"}, true, 2, "", "tabulon-x: bad U+001B\nTry 'tabulon-x --help'.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::string out;
    std::ostringstream err;
    std::vector<std::string> operands;
    const int status = tools::readCommandLine(
        c.args, table,
        [&](std::string_view text) {
          if (c.answerWritten) out += text;
          return c.answerWritten;
        },
        err,
        [&](const CommandLine& line) {
          // The first operand is read unchecked, so a case that gets as far as this callback must
          // have one; --version, --help and --bogus end before it. The exception carries the raw
          // escape byte, and readCommandLine prints it as U+001B.
          if (line.operands[0] == "\x1b") throw UsageError("bad " + line.operands[0]);
          operands = line.operands;
        });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err.str(), c.err);
    if (status == -1) {
      EXPECT_EQ(operands, std::vector<std::string>{"A"});
    }
  }
}

}  // namespace
}  // namespace tabulon::test
