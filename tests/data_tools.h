// The data tools' commands run in-process in the test's directory, for the
// tests of tabulon-import and tabulon-export.
#pragma once

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/export/csv_export.h"
#include "tools/import/import_command.h"

namespace tabulon::test {

// How a command ended: its exit status and what it wrote to each stream.
struct ToolRun {
  int status;
  std::string out, err;
};

inline ToolRun importing(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int status = import::importMain(args, out, err);
  return {status, out.str(), err.str()};
}

inline ToolRun exporting(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int status = exporter::exportMain(args, out, err);
  return {status, out.str(), err.str()};
}

// The names in the current directory, sorted.
inline std::vector<std::string> filesHere() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tabulon::test
