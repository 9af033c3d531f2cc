/*
 * Turns the parsed command line into an Arguments value and holds the table that the command line
 * is read by. parseArguments calls readOptions, which applies the settings from the weakest source
 * to the strongest, so a later value replaces an earlier one. It then sorts out the operands,
 * which are words for --list-labels and otherwise at most one input file. Options that are not the
 * tool's own are passed to applyPdfOption, whichever source they came from. An empty input or
 * output name stands for the standard stream, so an empty name typed by the user must not slip
 * through as one.
 */
#include "tools/pdf/pdf_arguments.h"

#include "common/failure.h"
#include "common/locations.h"
#include "datafiles/form_template.h"
#include "platform/files.h"
#include "tools/common/layout_options.h"

namespace tabulon::pdftool {

namespace {

using tools::UsageError;

// The layout file beside the form NAME.FRM, found as the form is (letter
// case aside); the name as made when there is none.
std::string layoutFilePath(const std::string& form) {
  const std::string name = pdf::layoutFileFor(formFileName(form));
  try {
    // Gives the path of the file as it is really spelled on disk. The Failure of a name that
    // cannot be resolved is caught here, so the caller gets a path in either case.
    return resolveDosName(name, kLocOutOpenForm).path();
  } catch (const Failure&) {
    return name;  // no DOS name: read as given, most likely missing
  }
}

// The settings file, the form's layout file, then the options in the order
// given.
void readOptions(const tools::CommandLine& line, Arguments& a) {
  // The order of the steps in this function is the order of precedence. If the settings file has
  // one paper and the command line another, the command line's is applied last and stays. Moving
  // this call down would let the settings file override what the user typed.
  pdf::readPdfSettingsFile(a.pdf);
  // The form has to be known before the main loop, because its layout file must be applied ahead
  // of the other options even if --form is typed last. With --form A --form B only B's layout file
  // is read, and the main loop also ends with B. An empty value is passed over here and refused in
  // that loop.
  for (const tools::GivenOption& o : line.options)
    if (o.name == "--form" && !o.value.empty()) a.form = o.value;
  if (!a.form.empty()) {
    // These settings go straight to applyPdfOption and not through the branches below, so the
    // tool's own options, such as --output, get no handling from this function when they stand in
    // a layout file.
    for (const auto& setting : pdf::readLayoutFile(layoutFilePath(a.form)))
      pdf::applyPdfOption(a.pdf, setting.first, [&] { return setting.second; });
  }
  for (const tools::GivenOption& o : line.options) {
    const std::string name(o.name);
    if (name == "--list-labels") {
      a.listLabels = true;
    } else if (name == "--output") {
      // An empty name would otherwise be taken for standard output, and the PDF would go there
      // without a word.
      if (o.value.empty()) throw UsageError("-o needs a file name");
      // "-" is stored as the empty name, so "-o -" and no -o at all mean the same from here on.
      a.output = o.value == "-" ? "" : o.value;
    } else if (name == "--form") {
      a.form = o.value;
      if (a.form.empty()) throw UsageError("--form needs a form's name");
    } else if (name == "--title") {
      // An empty title is let through. The conversion then treats it as not given and uses the
      // name of the input.
      a.pdf.info.title = o.value;
    } else {
      // Everything the branches above don't know ends here. A new option of the tool's own
      // therefore needs a branch above as well as its entry in the table.
      pdf::applyPdfOption(a.pdf, name, [&] { return o.value; });
    }
  }
}

}  // namespace

// The table is built on the first call and kept until the program ends, so the reference returned
// stays valid and is the same for each caller.
const tools::CommandLineTable& commandLine() {
  // Entries with a help text but no name, such as "Labels:", are headings between the groups. The
  // tool's own options that need a value set takesValue here. The layout options, such as
  // --record-lines, show a placeholder without setting it, and the whole list passes through
  // withLayoutOptions before it becomes the table's.
  static const tools::CommandLineTable table = {
      .program = kProgram,
      .synopsis =
          "Usage: tabulon-pdf [-o OUT.pdf] [options] [FILE|-]\n"
          "       tabulon-pdf --list-labels [WORDS...]\n"
          "Renders a printer stream or a print file of tabulon as a PDF.\n"
          "\n"
          "A page is the continuous paper the forms were made for: 80 columns at 10\n"
          "characters an inch, 66 lines at 6 lines an inch, kept a quarter inch from\n"
          "the paper's edges (scaled down to fit). A form feed starts a new page, CR\n"
          "alone overprints the line, ESC E and ESC F switch bold on and off.\n"
          "Characters are of the code page of FILE's folder (of the current folder for\n"
          "standard input): the one its TABULON.CFG records, or TABULON_CODEPAGE, or 437.\n"
          "\n"
          "Records (letters, labels): each starts a page, or takes a label; without\n"
          "--form or --record-lines, form feeds end the records.\n",
      .options = tools::withLayoutOptions({
          {.name = "--form",
           .takesValue = true,
           .placeholder = "NAME",
           .help = "a record has the lines of this form (NAME.FRM)"},
          {.name = "--record-lines",
           .placeholder = "N",
           .help = "a record has N lines (also --label-lines N)"},
          {.name = "--duplex",
           .help = "a blank page where needed so that each record\n"
                   "starts on the front of a sheet"},
          {.help = "Labels:"},
          {.name = "--labels",
           .placeholder = "PRODUCT|CxR",
           .help = "a label sheet from the label database, such as\n"
                   "\"Avery 5160\" (brand and part, any case) or 5160;\n"
                   "or CxR, C across and R down, measured by hand with\n"
                   "the four options below"},
          {.name = "--label-margins",
           .placeholder = "T,L",
           .help = "the sheet's margins (default 0.5in,0.1875in)"},
          {.name = "--label-gaps",
           .placeholder = "A,D",
           .help = "the gaps between labels (default 0.125in,0in)"},
          {.name = "--label-padding",
           .placeholder = "P",
           .help = "space kept clear inside a label (default: the\n"
                   "stock's margin, or 0.0625in)"},
          {.name = "--label-width",
           .placeholder = "COLS",
           .help = "the columns of a label (default: what fits)"},
          {.name = "--list-labels",
           .placeholder = "[WORDS]",
           .help = "the products whose names hold all the words"},
          {.name = "--start-label",
           .placeholder = "N",
           .help = "the first sheet begins at label N (across, then down)"},
          {.name = "--cut",
           .help = "print a record too big for its label at half size,\n"
                   "cut at the label's edge, rather than refuse it"},
          {.name = "--alignment-test",
           .help = "draw the sheet's labels (or the page's grid) and\n"
                   "rulers, to hold against the stock; reads no input"},
          {.help = "Codes and images (AREA: LINE,COL,WIDTHxHEIGHT of the grid, from 1):"},
          {.name = "--barcode",
           .placeholder = "TYPE@AREA",
           .help = "the area's text drawn as a code: code128, code39,\n"
                   "ean13, ean8, upca, itf14, qr, datamatrix, pdf417,\n"
                   "aztec, usps-imb, rm4scc, kix; TYPE+text adds the\n"
                   "text under a linear code, qr:L..qr:H sets the QR\n"
                   "code's error correction (default M)"},
          {.name = "--image",
           .placeholder = "FILE@AREA[:first]",
           .help = "a PNG or SVG in that area of every page or label\n"
                   "(:first: the first page only)"},
          {.name = "--dpi",
           .placeholder = "N",
           .help = "the printer's dots an inch (default 600): a code's\n"
                   "modules are whole dots"},
          {.help = "Paper:"},
          {.name = "--paper",
           .placeholder = "letter|a4|legal|a5|dl|c5|c6|no10",
           .help = "the paper (default letter); also the other sizes\n"
                   "of the label database; add -landscape to turn it"},
          {.name = "--margins",
           .placeholder = "LENGTH",
           .help = "the space kept free at the edges (default 0.25in);\n"
                   "0: the grid at its exact size"},
          {.name = "--lines-per-page",
           .placeholder = "N",
           .help = "lines a page (default 66, or what the paper holds)"},
          {.name = "--offset",
           .placeholder = "X,Y",
           .help = "move everything by X right and Y down (-1mm: up)"},
          {.name = "--scale",
           .placeholder = "F",
           .help = "scale everything by F about the paper's centre"},
          {.help = "The document:"},
          {.name = "--header",
           .placeholder = "TEXT",
           .help = "a line above each page; %p the page, %P the pages"},
          {.name = "--footer",
           .placeholder = "TEXT",
           .help = "a line below each page, as --header"},
          {.name = "--title",
           .takesValue = true,
           .placeholder = "TEXT",
           .help = "the PDF's title (default: the input's name)"},
          {.name = "--output",
           .takesValue = true,
           .letter = 'o',
           .placeholder = "OUT.pdf",
           .help = "write the PDF here (replaced only when complete);\n"
                   "otherwise to standard output",
           .helpShowsLetter = true},
      }),
      .helpColumn = 25,
      .closing =
          "\n"
          "Lengths are a number with in, mm or pt (0.5in, 12.7mm, 36pt). The options\n"
          "paper, margins, offset, scale and duplex may also stand in the settings\n"
          "file $XDG_CONFIG_HOME/tabulon/pdf.conf (~/.config/tabulon/pdf.conf), one\n"
          "\"name = value\" a line. With --form NAME, the layout file NAME.PDL beside\n"
          "the form holds layout options, one a line as on the command line. The\n"
          "command line wins over both. SOURCE_DATE_EPOCH sets the PDF's date. Exit status: 0 "
          "done, 1 the input or the output failed or the\n"
          "records do not fit, 2 wrong usage.\n",
  };
  return table;
}

Arguments parseArguments(const tools::CommandLine& line) {
  Arguments a;
  try {
    readOptions(line, a);
  } catch (const pdf::PdfUsage& e) {
    // The PDF library has its own exception for wrong usage. It is translated here, so that a bad
    // value in the settings file, in the layout file or on the command line reaches the caller as
    // the one type this function promises.
    throw UsageError(e.what());
  }
  // This must return before the operands are checked: in "--list-labels avery 5160" the two words
  // would otherwise be refused as two input files.
  if (a.listLabels) {
    a.words = line.operands;
    return a;
  }
  if (line.operands.size() > 1) throw UsageError("only one input file, please");
  // As with the output, "-" and no operand both leave the name empty, which means standard input.
  if (!line.operands.empty()) a.input = line.operands[0] == "-" ? "" : line.operands[0];
  // Reading the form later sets the lines of a record from the form itself, so a number given by
  // --record-lines would be lost without notice. The test comes after all sources have been
  // applied and looks at the flag, not at the option typed.
  if (a.pdf.recordLinesGiven && !a.form.empty()) {
    throw UsageError("--form and --record-lines: one of them");
  }
  return a;
}

}  // namespace tabulon::pdftool
