// tabulon-import's command line: its table of options and help, and what
// the options ask for.
#pragma once

#include <optional>
#include <string>

#include "tools/common/command_line.h"
#include "tools/import/computed_fields.h"
#include "tools/import/form_import.h"
#include "tools/import/import_rows.h"

namespace tabulon::import {

inline constexpr std::string_view kProgram = "tabulon-import";

struct ImportRequest {
  ImportOptions options;
  std::string input;                   // the CSV file; "-" standard input
  std::string dataSet;                 // as given
  std::optional<std::string> lengths;  // --lengths as given, read once the run begins
  bool keepLengths = false;
  ComputedFieldsOptions computed;  // --fields, --today
  // --sort with --fields, which may name computed fields: the index is
  // ordered once they are added (options.sortFields is then empty).
  std::vector<std::string> sortAfter;
  const CodePage* givenPage = nullptr;  // --codepage
  // --form: a form of a text file instead of a data set.
  std::optional<FormImportRequest> form;
};

const tools::CommandLineTable& commandLine();

// Throws tools::UsageError.
ImportRequest readRequest(const tools::CommandLine& line);

}  // namespace tabulon::import
