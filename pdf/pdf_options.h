// The layout options of a PDF job, as tabulon-pdf and tabulon-print --pdf
// take them: from the settings file, then from the command line. Checking
// them needs none of the drawing libraries, so tabulon-print checks them
// before it loads the PDF module.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/label_stock.h"
#include "pdf/page_layout.h"
#include "pdf/pdf_job.h"

namespace tabulon::pdf {

// A wrong option or setting (exit status 2).
struct PdfUsage : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A job refused as it stands: its records do not fit (exit status 1).
struct PdfRefusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PdfSettings {
  LayoutOptions layout;
  std::string paper = "letter";
  std::string labels;  // a product of the label database
  DocumentInfo info;
  std::string header, footer;
  bool alignmentTest = false;
  // What was given, to check the options together.
  bool labelsGiven = false, measuredGiven = false, measuredOptionGiven = false;
  bool linesGiven = false, recordLinesGiven = false;
};

// The layout options, for a tool's list of options: their names, and
// whether each takes a value.
struct PdfOptionName {
  std::string_view name;
  bool takesValue = false;
};
std::vector<PdfOptionName> pdfOptionNames();

// One option with its value (`value` fetches it, once). False when `name`
// is none of the layout options. Throws PdfUsage.
bool applyPdfOption(PdfSettings& settings, const std::string& name,
                    const std::function<std::string()>& value);

// $XDG_CONFIG_HOME/tabulon/pdf.conf (or ~/.config/tabulon/pdf.conf): lines of
// "name = value" for paper, margins, offset, scale and duplex; '#' begins a
// comment. A missing file is no settings. Throws PdfUsage.
std::string pdfSettingsPath();
void readPdfSettingsFile(PdfSettings& settings);

}  // namespace tabulon::pdf
