// tabulon-pdf: renders a printer stream or a print file of tabulon as a PDF,
// on plain pages, a letter to a page, or on a sheet of labels.
#pragma once

#include <string>
#include <vector>

namespace tabulon::pdftool {

// The whole command: arguments without the program name; the PDF goes to
// the file of -o or to standard output, messages to standard error.
// Returns the exit status: 0 done, 1 the input or the output failed or the
// records do not fit, 2 wrong usage.
int pdfMain(const std::vector<std::string>& args);

}  // namespace tabulon::pdftool
