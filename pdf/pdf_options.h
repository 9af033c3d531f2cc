// The layout options of a PDF job, as tabulon-pdf and tabulon-print --pdf
// take them: from the settings file, then from the command line. Checking
// them needs none of the drawing libraries, so tabulon-print checks them
// before it loads the PDF module.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/barcode.h"
#include "pdf/label_stock.h"
#include "pdf/page_layout.h"
#include "pdf/pdf_job.h"

namespace tabulon::pdf {

// A wrong option or setting (exit status 2).
struct PdfUsage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An --image: a PNG or SVG file drawn into an area of every page or label.
struct ImageSpec {
  std::string file;
  GridArea area;
  bool firstPageOnly = false;
  std::string given;
};

// The symbologies --barcode takes, by their common names.
const std::vector<std::string_view>& barcodeTypes();
// Whether the symbology is a linear (one-row) code: filled to its area's
// height, and the only kind that takes +text.
bool isLinearBarcode(std::string_view type);

struct PdfSettings {
  LayoutOptions layout;
  std::vector<CodeSpec> codes;
  std::vector<ImageSpec> images;
  int dpi = 600;  // the printer's dots an inch: a code's modules are whole dots
  std::string paper = "letter";
  std::string labels;  // a product of the label database
  DocumentInfo info;
  std::string header, footer;
  bool alignmentTest = false;
  // What was given, to check the options together.
  bool labelsGiven = false, measuredGiven = false, measuredOptionGiven = false;
  bool linesGiven = false, recordLinesGiven = false, paddingGiven = false;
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
// comment. A missing file is no settings; anything but a regular file of at
// most 64 KiB is refused. Throws PdfUsage naming the file and the line.
std::string pdfSettingsPath();
void readPdfSettingsFile(PdfSettings& settings);

// The layout file beside a form (LETTER.FRM, LETTER.PDL): one option a line
// as on the command line ("--labels Avery 5160", "--barcode=qr@1,1,8x4"),
// '#' at a line's start a comment. The options as name and value pairs, in
// order; none when there is no such file. An image's file is taken from the
// layout file's folder unless its name is absolute. Throws PdfUsage naming
// the file and the line.
std::vector<std::pair<std::string, std::string>> readLayoutFile(const std::string& path);
// The layout file's name for a form's file name: its .FRM (any case)
// replaced by .PDL in the same case, or .PDL added.
std::string layoutFileFor(const std::string& formFile);

// How reading a small regular file went.
enum class SmallFileRead { Read, Missing, OpenFailed, NotRegular, TooLarge };
// PATH read whole when it is a regular file of at most `most` bytes, without
// waiting on a FIFO or a device. `error` is the errno of a failed open
// (Missing: ENOENT or ENOTDIR); `bytes` is set only when the file is read.
SmallFileRead readSmallRegularFile(const std::string& path, size_t most, std::string& bytes,
                                   int& error);

}  // namespace tabulon::pdf
