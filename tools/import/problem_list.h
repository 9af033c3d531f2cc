// The limits of a data set the import holds to, and the problems found on
// the way: collected so that one run reports all of them.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/tool_messages.h"

namespace tabulon::import {

using ImportError = tools::ToolError;

constexpr int kMaxRecords = 9999;       // what a 4-character record number can name
constexpr int kMaxFieldLength = 32766;  // a record (the lengths' sum + 1) stays 16-bit
constexpr size_t kMaxNameLength = 255;  // the longest line a text file is read with
constexpr size_t kShownProblems = 20;   // problems reported one by one

// Problems found in the file, each with its place; the first
// kShownProblems are kept word for word, the rest only counted.
struct ProblemList {
  std::vector<std::string> shown;
  long long total = 0;
  bool invalidUtf8 = false;  // hints at the end of the report
  bool notInCodePage = false;
  bool lineBreak = false;
  void add(std::string message);
};
// "program: problem" for each one shown, then how many more there were.
void reportProblems(std::ostream& err, std::string_view program, const ProblemList& problems);

}  // namespace tabulon::import
