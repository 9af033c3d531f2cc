// tabulon-pdf's command line: its help text, its own options beside the
// layout options of the PDF library, and what they ask for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pdf/pdf_options.h"
#include "tools/common/command_line.h"

namespace tabulon::pdftool {

inline constexpr std::string_view kProgram = "tabulon-pdf";

struct Arguments {
  std::string output;  // empty: standard output
  std::string input;   // empty: standard input
  pdf::PdfSettings pdf;
  bool listLabels = false;
  std::vector<std::string> words;
  std::string form;
};

// The options (with the PDF library's layout options) and the help.
const tools::CommandLineTable& commandLine();

// What the settings file and then the command line ask for. Throws
// tools::UsageError.
Arguments parseArguments(const tools::CommandLine& line);

}  // namespace tabulon::pdftool
