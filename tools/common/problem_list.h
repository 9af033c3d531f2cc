// The problems a tool finds on its way through a file: collected so that one
// run reports all of them.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::tools {

constexpr size_t kShownProblems = 20;  // problems reported one by one

// Problems found in the file, each with its place; the first
// kShownProblems are kept word for word, the rest only counted.
struct ProblemList {
  std::vector<std::string> shown;
  long long total = 0;
  bool invalidUtf8 = false;  // hints at the end of the import's report
  bool notInCodePage = false;
  bool lineBreak = false;
  bool decimalComma = false;  // a numeric field written with decimal commas
  std::string unnamedValue;   // where a trailing unnamed field has a value
  void add(std::string message);
};
// "program: problem" for each one shown, then how many more there were.
void reportProblems(std::ostream& err, std::string_view program, const ProblemList& problems);

}  // namespace tabulon::tools
