// The PDF library's layout options in the table of a tool that draws PDFs
// (tabulon-pdf, tabulon-print --pdf). Header only: the other tools are
// built without the PDF library.
#pragma once

#include <algorithm>
#include <vector>

#include "pdf/pdf_options.h"
#include "tools/common/command_line.h"

namespace tabulon::tools {

// A row the table has for a layout option takes its value as the library
// says; the layout options it has no row for are read all the same, without
// help.
inline std::vector<OptionSpec> withLayoutOptions(std::vector<OptionSpec> rows) {
  for (const pdf::PdfOptionName& option : pdf::pdfOptionNames()) {
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const OptionSpec& o) { return o.name == option.name; });
    if (row != rows.end()) {
      row->takesValue = option.takesValue;
    } else {
      rows.push_back({.name = option.name, .takesValue = option.takesValue});
    }
  }
  return rows;
}

}  // namespace tabulon::tools
