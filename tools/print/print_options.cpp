/*
 * Turns the parsed command line of tabulon-print into the PrintOptions that the job runs on, and
 * holds the usage text and the table of options the parser accepts. optionSpecs is needed first,
 * because the parser works from that table; parseArguments then takes the parser's result. It goes
 * through the options in the order given, then the operands, and last tests which options go
 * together, so that the order on the command line does not matter to those tests. What is wrong
 * leaves as a UsageError, which printMain's reader turns into exit status 2.
 */
#include "tools/print/print_options.h"

#include <iterator>
#include <string_view>

#include "common/text.h"
#include "tools/print/job_errors.h"

namespace tabulon::print {

// One literal joined from many, with the lines on --pdf and layout present only in a build with
// TABULON_WITH_PDF. A change to the options has to be made here as well as in kOptions and
// parseArguments, since nothing ties the three together.
const char* const kUsage =
    "Usage: tabulon-print [options] DATASET FORM [OUTPUT|-]\n"
    "Writes what an output run of tabulon writes for DATASET merged with FORM:\n"
    "the print file, or with --printer the printer stream. OUTPUT is a file,\n"
    "- (or nothing) for standard output, or @printer for the printer that\n"
    "TABULON_PRINTER names.\n"
    "\n"
    "  --where FIELD=VALUE  only records whose FIELD equals VALUE; also\n"
    "                       FIELD<>VALUE, FIELD<VALUE, FIELD>VALUE. FIELD is a\n"
    "                       field's name or number; one condition per field,\n"
    "                       and all must hold\n"
    "  --printer            the printer stream instead of the print file\n"
    "  --emphasized         emphasized print (with --printer)\n"
    "  --form-feed          a form feed after each record (with --printer)\n"
    "  --utf8               the print file's lines in UTF-8, ended by LF\n"
#ifdef TABULON_WITH_PDF
    "  --pdf                OUTPUT is a PDF of the run, drawn as tabulon-pdf draws\n"
    "                       it: a record to a page, or to a label with --labels;\n"
    "                       with it the layout options of tabulon-pdf (see its\n"
    "                       --help) and its settings file:\n"
    "  --paper NAME         the paper (default letter)\n"
    "  --margins LENGTH     the space kept free at the edges (default 0.25in)\n"
    "  --lines-per-page N   lines a page\n"
    "  --labels PRODUCT     a label sheet, such as \"Avery 5160\", or CxR measured\n"
    "  --label-margins T,L  a measured sheet's margins\n"
    "  --label-gaps A,D     a measured sheet's gaps\n"
    "  --label-padding P    a measured sheet's padding\n"
    "  --label-width COLS   a measured label's columns\n"
    "  --start-label N      the first sheet begins at label N\n"
    "  --offset X,Y         move everything by X right and Y down\n"
    "  --scale F            scale everything by F\n"
    "  --duplex             each record starts on the front of a sheet\n"
    "  --header TEXT        a line above each page (%p page, %P pages)\n"
    "  --footer TEXT        a line below each page\n"
#endif
    "  --split PATTERN      also a file per record: {FIELD} its value, {#} its\n"
    "                       place in the run ({#:4} four digits); the combined\n"
    "                       output only when OUTPUT is given\n"
    "  --each COMMAND       /bin/sh -c COMMAND per record, its output on standard\n"
    "                       input, TABULON_RECORD and TABULON_FIELD_<NAME> set;\n"
    "                       a failing command stops the job\n"
    "  --keep-going         with --each: go on after a failure, list them at the end\n"
    "  --dry-run            check and tell what the run would do; write nothing\n"
    "  --limit N            only the first N selected records\n"
    "  --from-record K      begin at the K-th index entry\n"
    "  --check              print nothing; list on standard error the form's\n"
    "                       references that do not fit the data set (a field\n"
    "                       wider than the room the form leaves, or narrower\n"
    "                       than its ~ fill) and those printed as typed; exit 1\n"
    "                       when there are any\n"
    "  --help               show this text\n"
    "  --version            show the version\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read or written, a command\n"
    "failed, the run was stopped (or, with --check, the form does not fit),\n"
    "2 wrong usage.\n";

namespace {

// A count of 1 and more given to an option.
long long countArgument(std::string_view option, const std::string& text) {
  // The order of the tests matters: std::stoll runs only on 1 to 15 digits, which fit a long long,
  // so it cannot throw. "007" gives 7; "0", "+5", "-1" and "1 " are refused, as is a 16-digit
  // number.
  if (text.empty() || text.size() > 15 ||
      text.find_first_not_of("0123456789") != std::string::npos || std::stoll(text) < 1) {
    throw UsageError(std::string(option) + " needs a number of 1 or more, not " + text);
  }
  return std::stoll(text);
}

// --pdf stands here in every build, so that one without PDF output can answer it with its own
// message at the end of parseArguments.
constexpr tools::OptionSpec kOptions[] = {
    {.name = "--where",
     .takesValue = true,
     .needsValue = "--where needs a condition such as CITY=Paris"},
    {.name = "--printer"},
    {.name = "--emphasized"},
    {.name = "--form-feed"},
    {.name = "--utf8"},
    {.name = "--pdf"},
    {.name = "--split",
     .takesValue = true,
     .needsValue = "--split needs a pattern such as 'out/{LAST}.txt'"},
    {.name = "--each", .takesValue = true, .needsValue = "--each needs a command"},
    {.name = "--keep-going"},
    {.name = "--dry-run"},
    {.name = "--limit", .takesValue = true},
    {.name = "--from-record", .takesValue = true},
    {.name = "--check"},
};

#ifdef TABULON_WITH_PDF
// True when the PDF code took the option as one of its own and stored it in pdfSettings. The value
// goes over through a callback that refers to `o`, so it is good only during the call.
bool applyLayoutOption(PrintOptions& options, const tools::GivenOption& o) {
  try {
    return pdf::applyPdfOption(options.pdfSettings, std::string(o.name), [&] { return o.value; });
  } catch (const pdf::PdfUsage& e) {
    // Thrown again as UsageError because readCommandLine catches that type only; a PdfUsage would
    // pass it by.
    throw UsageError(e.what());
  }
}
#endif

}  // namespace

// The fixed options, then in a PDF build the layout options under the names the PDF code lists, so
// a layout option added there is accepted here without a change to kOptions.
std::vector<tools::OptionSpec> optionSpecs() {
  std::vector<tools::OptionSpec> known(std::begin(kOptions), std::end(kOptions));
#ifdef TABULON_WITH_PDF
  for (const pdf::PdfOptionName& option : pdf::pdfOptionNames())
    known.push_back({.name = option.name, .takesValue = option.takesValue});
#endif
  return known;
}

// What the command line asks for; --help and --version are answered by the
// caller.
PrintOptions parseArguments(const tools::CommandLine& line) {
  PrintOptions options;
#ifdef TABULON_WITH_PDF
  // The settings file first: the command line wins over it.
  try {
    // Read only with --pdf, so a faulty settings file cannot stop a job that draws no PDF.
    if (line.has("--pdf")) pdf::readPdfSettingsFile(options.pdfSettings);
  } catch (const pdf::PdfUsage& e) {
    throw UsageError(e.what());
  }
#endif
  // A repeated option is settled by this order: --where conditions add up, while for --split,
  // --each, --limit and --from-record the last one given holds.
  for (const tools::GivenOption& o : line.options) {
    if (o.name == "--where") {
      options.where.push_back(o.value);
    } else if (o.name == "--split") {
      // An empty pattern is refused because an empty `split` means further on that the option was
      // not given; `each` is treated alike.
      if (o.value.empty()) throw UsageError("--split needs a pattern such as 'out/{LAST}.txt'");
      options.split = o.value;
    } else if (o.name == "--each") {
      if (o.value.empty()) throw UsageError("--each needs a command");
      options.each = o.value;
    } else if (o.name == "--limit") {
      options.limit = countArgument(o.name, o.value);
    } else if (o.name == "--from-record") {
      options.fromRecord = countArgument(o.name, o.value);
#ifdef TABULON_WITH_PDF
    } else if (o.name != "--pdf" && applyLayoutOption(options, o)) {
      // Only noted here, since --pdf may still follow on the command line; the test comes after
      // the loop.
      options.pdfOptionGiven = true;
      options.pdfOptions.emplace_back(std::string(o.name), o.value);
#endif
    } else {
      // Every option that gets this far runs through all these lines, hence |=: with a plain
      // assignment, "--printer --form-feed" would lose `printer` at the second option.
      options.pdf |= o.name == "--pdf";
      options.printer |= o.name == "--printer";
      options.emphasized |= o.name == "--emphasized";
      options.formFeed |= o.name == "--form-feed";
      options.utf8 |= o.name == "--utf8";
      options.keepGoing |= o.name == "--keep-going";
      options.dryRun |= o.name == "--dry-run";
      options.check |= o.name == "--check";
    }
  }
  const std::vector<std::string>& names = line.operands;
  if (names.size() < 2 || names.size() > 3) {
    throw UsageError("needs a data set, a form and at most one OUTPUT");
  }
  options.dataSet = names[0];
  options.form = names[1];
  // As the program takes a typed name: cut before its first ".".
  stripExtension(options.dataSet);
  stripExtension(options.form);
  // Tested after the cut, so that a name with nothing left of it is refused too.
  if (options.dataSet.empty()) throw UsageError("the data set has no name");
  if (options.form.empty()) throw UsageError("the form has no name");
  if (options.check && names.size() == 3) throw UsageError("--check writes no OUTPUT");
  // "-" leaves the target at its default, yet it counts as a named OUTPUT: with --split or --each,
  // "-" still gives the combined output, while two operands alone give Target::None.
  if (names.size() == 3 && names[2] != "-") {
    options.outputPath = names[2];
    options.target = names[2] == "@printer" ? Target::Printer : Target::File;
  } else if (names.size() == 2 && (!options.split.empty() || !options.each.empty())) {
    // The documents of the records, and no combined output unless named.
    options.target = Target::None;
  }
  if (options.keepGoing && options.each.empty()) throw UsageError("--keep-going needs --each");
  if (options.target == Target::Printer && !options.printer) {
    throw UsageError("@printer takes the printer stream: add --printer");
  }
  if (options.emphasized && !options.printer) throw UsageError("--emphasized needs --printer");
  if (options.formFeed && !options.printer) throw UsageError("--form-feed needs --printer");
  if (options.utf8 && options.printer)
    throw UsageError("--utf8 is for the print file, not --printer");
#ifdef TABULON_WITH_PDF
  // Without this the layout options would be accepted and change nothing, as only a --pdf job
  // draws.
  if (options.pdfOptionGiven && !options.pdf) throw UsageError("the layout options need --pdf");
  if (options.pdf) {
    if (options.target == Target::Printer) throw UsageError("--pdf writes a file, not @printer");
    // doJob sends a --pdf job to runPdfJob, which has no dry-run report and no list of failed
    // commands; those belong to runPrintJob.
    if (!options.each.empty() || options.dryRun) {
      throw UsageError("--pdf does not go with --each or --dry-run");
    }
    if (options.utf8) throw UsageError("--utf8 does not go with --pdf");
    if (options.formFeed) throw UsageError("--form-feed does not go with --pdf");
    // The test is on the settings, not on the option's name, as pdfSettings is filled by the
    // settings file and the command line alike.
    if (options.pdfSettings.alignmentTest) {
      throw UsageError("--alignment-test is tabulon-pdf's (it prints no records)");
    }
    if (options.pdfSettings.recordLinesGiven) {
      throw UsageError("--record-lines does not go with --pdf: the form gives the lines");
    }
  }
#else
  // Reached because kOptions knows --pdf in this build too; the layout options are not in its
  // table.
  if (options.pdf) throw UsageError("--pdf: this tabulon-print was built without PDF output");
#endif
  return options;
}

}  // namespace tabulon::print
