// The tools' one reader of command lines.
#include "tools/common/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tabulon::test {
namespace {

using tools::CommandLine;
using tools::OptionSpec;
using tools::parseCommandLine;
using tools::UsageError;

// One option of each sort: a flag, an option with its own message for a missing value, and one
// that also has a short letter and uses the general message.
constexpr OptionSpec kOptions[] = {
    {.name = "--flag"},
    {.name = "--list", .takesValue = true, .needsValue = "--list needs a list"},
    {.name = "--output", .takesValue = true, .letter = 'o'},
};

// The options read, as "name=value" (a flag as its name), then the operands.
std::string shown(const CommandLine& line) {
  // An empty value is shown without the equals sign, so "--list=" reads as "--list". The bar is
  // there even when there are no operands.
  std::string text;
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
  // An option that takes a value takes the next argument whatever it looks like, and the short
  // letter may have its value attached. A single dash is an operand, and after "--" everything is,
  // even "-o".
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
  // Arguments are read from left to right and the reading stops at help or version. So a bad
  // option behind them goes unnoticed, as does --list without its value, but one in front of them
  // is refused.
  EXPECT_TRUE(parseCommandLine({"--flag", "--help", "--bogus"}, kOptions).help);
  EXPECT_TRUE(parseCommandLine({"-h"}, kOptions).help);
  const CommandLine version = parseCommandLine({"--version", "--list"}, kOptions);
  EXPECT_TRUE(version.version);
  EXPECT_FALSE(version.help);
  EXPECT_THROW(parseCommandLine({"--bogus", "--help"}, kOptions), UsageError);
}

TEST(CommandLineTest, RefusesWhatNoOptionIs) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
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
      ADD_FAILURE() << "no error";
    } catch (const UsageError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(tools::usageErrorText("tabulon-x", "unknown option -x"),
            "tabulon-x: unknown option -x\nTry 'tabulon-x --help'.\n");
}

}  // namespace
}  // namespace tabulon::test
