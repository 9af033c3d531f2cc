/*
 * Reads argument words into a CommandLine by a tool's option table and builds the help text from
 * that same table. readCommandLine ties the steps together: it parses, then answers --help or
 * --version or hands the line to `take`, and a UsageError from parsing or from `take` ends in one
 * catch. Option names in a parsed line are views of the table's strings, which must outlive it.
 */
#include "tools/common/command_line.h"

#include <algorithm>
#include <ostream>

#include "common/version.h"
#include "tools/common/tool_messages.h"

namespace tabulon::tools {

namespace {

// `name` comes with its dashes, and the caller passes only words that begin with "--", so a
// heading's empty name never matches.
const OptionSpec* findLong(std::span<const OptionSpec> options, std::string_view name) {
  auto it = std::find_if(options.begin(), options.end(),
                         [&](const OptionSpec& o) { return o.name == name; });
  return it == options.end() ? nullptr : &*it;
}

const OptionSpec* findShort(std::span<const OptionSpec> options, char letter) {
  auto it = std::find_if(options.begin(), options.end(),
                         [&](const OptionSpec& o) { return o.letter != 0 && o.letter == letter; });
  return it == options.end() ? nullptr : &*it;
}

// "  --name PLACEHOLDER  help", the help's further lines under its first.
void appendOption(std::string& text, std::string_view label, std::string_view help, size_t column) {
  text.append("  ").append(label);
  // The label needs two blanks on each side: with column 20, 16 characters still fit and 17 put
  // the help on the next line. The test also keeps the subtraction below from wrapping round.
  if (2 + label.size() + 2 > column) {
    text += '\n';
    text.append(column, ' ');
  } else {
    text.append(column - 2 - label.size(), ' ');
  }
  for (size_t start = 0;;) {
    const size_t end = help.find('\n', start);
    // On the last line `end` is npos and the count is huge; substr cuts it to what is left.
    text.append(help.substr(start, end - start)).append("\n");
    if (end == std::string_view::npos) break;
    start = end + 1;
    text.append(column, ' ');
  }
}

std::string missingValue(const OptionSpec& option, std::string_view given) {
  if (!option.needsValue.empty()) return std::string(option.needsValue);
  return std::string(given) + " needs a value";
}

}  // namespace

bool CommandLine::has(std::string_view name) const {
  return std::any_of(options.begin(), options.end(),
                     [&](const GivenOption& o) { return o.name == name; });
}

CommandLine parseCommandLine(const std::vector<std::string>& args,
                             std::span<const OptionSpec> options) {
  CommandLine line;
  bool optionsEnded = false;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    // An empty word is an operand too, and so is a second "--".
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      line.operands.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    // Later words stay unchecked, but a wrong one before this has already thrown. A "--help" taken
    // as the value of the option before it never gets here.
    if (a == "--help" || a == "-h") {
      line.help = true;
      return line;
    }
    if (a == "--version") {
      line.version = true;
      return line;
    }
    const OptionSpec* option = nullptr;
    std::string value;
    bool hasValue = false;
    if (a[1] == '-') {
      const size_t equals = a.find('=');
      // For "--lengths=3,4" `equals` is 9: the name is "--lengths", the value "3,4". Without '='
      // npos takes the whole word. Only the first '=' splits, and "--lengths=" gives an empty
      // value, not a missing one.
      option = findLong(options, std::string_view(a).substr(0, equals));
      if (option != nullptr && equals != std::string::npos) {
        // A flag given a value is no option of the tool.
        if (!option->takesValue) option = nullptr;
        value = a.substr(equals + 1);
        hasValue = true;
      }
    } else {
      option = findShort(options, a[1]);
      if (option != nullptr && a.size() > 2) {
        // Flags are not bundled: "-xy" with a flag x is an unknown option.
        if (!option->takesValue) option = nullptr;
        value = a.substr(2);
        hasValue = true;
      }
    }
    if (option == nullptr) throw UsageError("unknown option " + a);
    if (option->takesValue && !hasValue) {
      if (k + 1 == args.size()) throw UsageError(missingValue(*option, a));
      // The next word is the value even when it starts with '-'.
      value = args[++k];
    }
    line.options.push_back({option->name, std::move(value)});
  }
  return line;
}

std::string usageErrorText(std::string_view program, std::string_view message) {
  std::string text;
  text.append(program).append(": ").append(message).append("\nTry '");
  text.append(program).append(" --help'.\n");
  return text;
}

std::string versionText(std::string_view program) {
  return std::string(program) + " " + kVersion + "\n";
}

std::string helpOrVersionText(const CommandLine& line, std::string_view program,
                              std::string_view usage) {
  if (line.help) return std::string(usage);
  if (line.version) return versionText(program);
  return {};
}

std::string usageText(const CommandLineTable& table) {
  std::string text(table.synopsis);
  for (const OptionSpec& o : table.options) {
    if (o.name.empty()) {
      text.append(o.help).append("\n");
      continue;
    }
    if (o.help.empty()) continue;
    std::string label = o.helpShowsLetter ? std::string("-") + o.letter : std::string(o.name);
    if (!o.placeholder.empty()) label.append(" ").append(o.placeholder);
    appendOption(text, label, o.help, table.helpColumn);
  }
  // These two need no table rows, since the parser knows them before it looks in the table.
  appendOption(text, "--help", "show this text", table.helpColumn);
  appendOption(text, "--version", "show the version", table.helpColumn);
  text.append(table.closing);
  return text;
}

int readCommandLine(const std::vector<std::string>& args, const CommandLineTable& table,
                    const std::function<bool(std::string_view)>& answer, std::ostream& err,
                    const std::function<void(const CommandLine&)>& take) {
  try {
    // The line lives only for this call; `take` must copy what it keeps.
    const CommandLine line = parseCommandLine(args, table.options);
    if (line.help || line.version) {
      return answer(helpOrVersionText(line, table.program, usageText(table))) ? 0 : 1;
    }
    take(line);
  } catch (const UsageError& e) {
    // The message can carry an argument as typed, as "unknown option" does.
    err << usageErrorText(table.program, terminalSafe(e.what()));
    return 2;
  }
  return -1;
}

int readCommandLine(const std::vector<std::string>& args, const CommandLineTable& table,
                    std::ostream& out, std::ostream& err,
                    const std::function<void(const CommandLine&)>& take) {
  // The stream's state after the insertion decides, so one that had failed earlier also gives exit
  // status 1.
  const auto answer = [&out](std::string_view text) { return static_cast<bool>(out << text); };
  return readCommandLine(args, table, answer, err, take);
}

}  // namespace tabulon::tools
