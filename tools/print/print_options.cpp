/*
 * Turns tabulon-print's command line into one checked PrintOptions value. The option table feeds
 * the shared command-line reader and the help; the parsed line then goes through three stages: the
 * PDF settings file, the options in the order given, and the operands with the rules between
 * options. Those rules come after the whole line is read, so the order in which options are typed
 * does not change which combinations are allowed. Wrong usage leaves as UsageError, and the first
 * rule broken is the one told. What the build can do is settled by TABULON_WITH_PDF, which changes
 * both the table and the checks.
 */
#include "tools/print/print_options.h"

#include <string_view>

#include "common/text.h"
#include "tools/print/job_errors.h"
#include "tools/print/print_job.h"
#ifdef TABULON_WITH_PDF
#include "tools/common/layout_options.h"
#endif

namespace tabulon::print {

namespace {

// A count of 1 and more given to an option.
long long countArgument(std::string_view option, const std::string& text) {
  // The tests run left to right and guard the conversion: stoll throws on empty text and on
  // numbers out of range, and would take a sign or leading spaces. Fifteen digits at most,
  // 999999999999999, fit a long long. So "007" gives 7, while "0", "-3", "+3" and "12a" are
  // refused.
  if (text.empty() || text.size() > 15 ||
      text.find_first_not_of("0123456789") != std::string::npos || std::stoll(text) < 1) {
    throw UsageError(std::string(option) + " needs a number of 1 or more, not " + text);
  }
  return std::stoll(text);
}

#ifdef TABULON_WITH_PDF
// Offers the option to the PDF layout code, which writes what it takes into pdfSettings and asks
// for the value through the callback. False sends the caller on to the plain switches. An option
// it takes but whose value it refuses does not return at all: it throws.
bool applyLayoutOption(PrintOptions& options, const tools::GivenOption& o) {
  try {
    return pdf::applyPdfOption(options.pdfSettings, std::string(o.name), [&] { return o.value; });
  } catch (const pdf::PdfUsage& e) {
    // Rethrown as UsageError, so the callers of parseArguments meet one type for wrong usage,
    // whichever part found it.
    throw UsageError(e.what());
  }
}
#endif

}  // namespace

// An option added here also needs its branch in parseArguments: a name that no branch there knows
// falls through to the switches at the end and sets nothing.
const tools::CommandLineTable& commandLine() {
  // Built at the first call and kept until the program ends, so the reference handed out stays
  // valid. The list of options is one braced initializer in both builds; with PDF it is passed
  // through withLayoutOptions, whose closing parenthesis stands under its own #ifdef after the
  // list and must stay paired with the opening one.
  static const tools::CommandLineTable table = {
      .program = kProgram,
      .synopsis =
          "Usage: tabulon-print [options] DATASET FORM [OUTPUT|-]\n"
          "Writes what an output run of tabulon writes for DATASET merged with FORM:\n"
          "the print file, or with --printer the printer stream. OUTPUT is a file,\n"
          "- (or nothing) for standard output, or @printer for the printer that\n"
          "TABULON_PRINTER names.\n"
          "\n",
      .options =
#ifdef TABULON_WITH_PDF
          tools::withLayoutOptions(
#endif
              {
                  {.name = "--where",
                   .takesValue = true,
                   .needsValue = "--where needs a condition such as CITY=Paris",
                   .placeholder = "FIELD=VALUE",
                   .help = "only records whose FIELD equals VALUE; also\n"
                           "FIELD<>VALUE, FIELD<VALUE, FIELD>VALUE. FIELD is a\n"
                           "field's name or number; one condition per field,\n"
                           "and all must hold"},
                  {.name = "--printer", .help = "the printer stream instead of the print file"},
                  {.name = "--emphasized", .help = "emphasized print (with --printer)"},
                  {.name = "--form-feed", .help = "a form feed after each record (with --printer)"},
                  {.name = "--utf8", .help = "the print file's lines in UTF-8, ended by LF"},
#ifdef TABULON_WITH_PDF
                  {.name = "--pdf",
                   .help = "OUTPUT is a PDF of the run, drawn as tabulon-pdf draws\n"
                           "it: a record to a page, or to a label with --labels;\n"
                           "with it the layout options of tabulon-pdf (see its\n"
                           "--help) and its settings file:"},
                  {.name = "--paper", .placeholder = "NAME", .help = "the paper (default letter)"},
                  {.name = "--margins",
                   .placeholder = "LENGTH",
                   .help = "the space kept free at the edges (default 0.25in)"},
                  {.name = "--lines-per-page", .placeholder = "N", .help = "lines a page"},
                  {.name = "--labels",
                   .placeholder = "PRODUCT",
                   .help = "a label sheet, such as \"Avery 5160\", or CxR measured"},
                  {.name = "--label-margins",
                   .placeholder = "T,L",
                   .help = "a measured sheet's margins"},
                  {.name = "--label-gaps", .placeholder = "A,D", .help = "a measured sheet's gaps"},
                  {.name = "--label-padding",
                   .placeholder = "P",
                   .help = "the space kept clear inside a label"},
                  {.name = "--label-width",
                   .placeholder = "COLS",
                   .help = "a measured label's columns"},
                  {.name = "--start-label",
                   .placeholder = "N",
                   .help = "the first sheet begins at label N"},
                  {.name = "--offset",
                   .placeholder = "X,Y",
                   .help = "move everything by X right and Y down"},
                  {.name = "--scale", .placeholder = "F", .help = "scale everything by F"},
                  {.name = "--duplex", .help = "each record starts on the front of a sheet"},
                  {.name = "--header",
                   .placeholder = "TEXT",
                   .help = "a line above each page (%p page, %P pages)"},
                  {.name = "--footer", .placeholder = "TEXT", .help = "a line below each page"},
                  {.name = "--cut",
                   .help = "a record too big for its label printed at half size\n"
                           "and cut, rather than refused"},
                  {.name = "--barcode",
                   .placeholder = "TYPE@LINE,COL,WIDTHxHEIGHT",
                   .help = "that area of each record drawn as a code (code128,\n"
                           "ean13, qr, datamatrix, ...; see tabulon-pdf --help)"},
                  {.name = "--image",
                   .placeholder = "FILE@LINE,COL,WIDTHxHEIGHT[:first]",
                   .help = "a PNG or SVG in that area of every page or label"},
                  {.name = "--dpi",
                   .placeholder = "N",
                   .help = "the printer's dots an inch, for the codes (600);\n"
                           "the form's layout file FORM.PDL beside it may hold\n"
                           "these options, one a line; the command line wins"},
#else
              // Read to be refused: this build has no PDF writer.
              {.name = "--pdf"},
#endif
                  {.name = "--split",
                   .takesValue = true,
                   .needsValue = "--split needs a pattern such as 'out/{LAST}.txt'",
                   .placeholder = "PATTERN",
                   .help = "also a file per record: {FIELD} its value, {#} its\n"
                           "place in the run ({#:4} four digits); the combined\n"
                           "output only when OUTPUT is given"},
                  {.name = "--each",
                   .takesValue = true,
                   .needsValue = "--each needs a command",
                   .placeholder = "COMMAND",
                   .help = "/bin/sh -c COMMAND per record, its output on standard\n"
                           "input, TABULON_RECORD and TABULON_FIELD_<NAME> set;\n"
                           "a failing command stops the job"},
                  {.name = "--mail",
                   .takesValue = true,
                   .needsValue = "--mail needs the form of the message",
                   .placeholder = "MAILFORM",
                   .help = "an e-mail per record, handed to sendmail -t -oi (or to\n"
                           "TABULON_SENDMAIL): the form MAILFORM merged with the\n"
                           "record gives its header lines (To:, Cc:, Bcc:, From:,\n"
                           "Reply-To:, Subject:), an empty line, and its text;\n"
                           "with --split the messages go to files instead"},
                  {.name = "--attach-pdf",
                   .takesValue = true,
                   .needsValue = "--attach-pdf needs a name such as '{LAST}.pdf'",
                   .placeholder = "PATTERN",
                   .help = "with --mail: the record's FORM attached as a PDF named\n"
                           "by PATTERN (the layout options apply)"},
                  {.name = "--attach",
                   .takesValue = true,
                   .needsValue = "--attach needs a file name such as 'docs/{ID}.pdf'",
                   .placeholder = "PATTERN",
                   .help = "with --mail: the file PATTERN names attached"},
                  {.name = "--keep-going",
                   .help = "with --each or --mail: go on after a failure, list them\n"
                           "at the end"},
                  {.name = "--group-by",
                   .takesValue = true,
                   .needsValue = "--group-by needs a field",
                   .placeholder = "FIELD",
                   .help = "one document per group of consecutive records with\n"
                           "the same FIELD (sort the set by it on import)"},
                  {.name = "--detail",
                   .takesValue = true,
                   .needsValue = "--detail needs the form's lines, such as 7 or 7-8",
                   .placeholder = "L[-M]",
                   .help = "with --group-by: form lines L to M are merged once\n"
                           "for each record of the group; the lines before them\n"
                           "with its first record, those after with its last"},
                  {.name = "--detail-room",
                   .takesValue = true,
                   .placeholder = "N",
                   .help = "with --detail: at most N details a page; the group\n"
                           "goes on over pages that repeat the lines before"},
                  {.name = "--continued",
                   .takesValue = true,
                   .placeholder = "TEXT",
                   .help = "with --detail-room: a line after the last detail of\n"
                           "every page but the group's last"},
                  {.name = "--page-numbers",
                   .takesValue = true,
                   .needsValue = "--page-numbers needs document or file",
                   .placeholder = "WHAT",
                   .help = "with --pdf and --group-by: %p and %P count the pages\n"
                           "of each group's document (document, the default) or\n"
                           "of the file (file)"},
                  {.name = "--dry-run",
                   .help = "check and tell what the run would do; write nothing"},
                  {.name = "--limit",
                   .takesValue = true,
                   .placeholder = "N",
                   .help = "only the first N selected records (with --group-by,\n"
                           "groups)"},
                  {.name = "--from-record",
                   .takesValue = true,
                   .placeholder = "K",
                   .help = "begin at the K-th index entry"},
                  {.name = "--check",
                   .help = "print nothing; list on standard error the form's\n"
                           "references that do not fit the data set (a field\n"
                           "wider than the room the form leaves, or narrower\n"
                           "than its ~ fill) and those printed as typed; exit 1\n"
                           "when there are any"},
              }
#ifdef TABULON_WITH_PDF
              )
#endif
          ,
      .helpColumn = 23,
      .closing =
          "\n"
          "Exit status: 0 done, 1 a file could not be read or written, a command\n"
          "failed, the run was stopped (or, with --check, the form does not fit),\n"
          "2 wrong usage.\n",
  };
  return table;
}

// What the command line asks for; --help and --version are answered by the
// caller.
PrintOptions parseArguments(const tools::CommandLine& line) {
  PrintOptions options;
#ifdef TABULON_WITH_PDF
  // The settings file first: the command line wins over it.
  try {
    // Asked of the parsed line, as options.pdf and options.attachPdf are not filled in until the
    // loop below. A job that draws no PDF does not read the settings file, so a mistake in that
    // file cannot stop it.
    if (line.has("--pdf") || line.has("--attach-pdf"))
      pdf::readPdfSettingsFile(options.pdfSettings);
  } catch (const pdf::PdfUsage& e) {
    throw UsageError(e.what());
  }
#endif
  // A repeated option overwrites its earlier value, except --where and --attach, which collect
  // theirs. Each occurrence is checked by itself: an empty --split is refused even when a good one
  // follows it.
  for (const tools::GivenOption& o : line.options) {
    if (o.name == "--where") {
      options.where.push_back(o.value);
    } else if (o.name == "--split") {
      // An empty value has to be refused here because later code takes an empty string to mean
      // that the option was not given: --split '' would otherwise run as if there were no --split.
      // The same holds for the other options checked this way.
      if (o.value.empty()) throw UsageError("--split needs a pattern such as 'out/{LAST}.txt'");
      options.split = o.value;
    } else if (o.name == "--each") {
      if (o.value.empty()) throw UsageError("--each needs a command");
      options.each = o.value;
    } else if (o.name == "--mail") {
      if (o.value.empty()) throw UsageError("--mail needs the form of the message");
      options.mail = o.value;
      stripExtension(options.mail);
    } else if (o.name == "--attach-pdf") {
      if (o.value.empty()) throw UsageError("--attach-pdf needs a name such as '{LAST}.pdf'");
      options.attachPdf = o.value;
    } else if (o.name == "--attach") {
      if (o.value.empty()) throw UsageError("--attach needs a file name such as 'docs/{ID}.pdf'");
      options.attach.push_back(o.value);
    } else if (o.name == "--group-by") {
      if (o.value.empty()) throw UsageError("--group-by needs a field");
      options.groupBy = o.value;
    } else if (o.name == "--detail") {
      if (o.value.empty()) throw UsageError("--detail needs the form's lines, such as 7 or 7-8");
      options.detail = o.value;
    } else if (o.name == "--detail-room") {
      // countArgument returns 1 or more, which leaves 0 free to mean "not given" in the checks on
      // detailRoom below.
      options.detailRoom = countArgument(o.name, o.value);
    } else if (o.name == "--continued") {
      // An empty TEXT is accepted, so the checks below ask line.has("--continued") instead of
      // looking at the string.
      options.continued = o.value;
    } else if (o.name == "--page-numbers") {
      // Compared exactly, letter case included: "File" is refused.
      if (o.value != "document" && o.value != "file")
        throw UsageError("--page-numbers takes document or file, not " + o.value);
      options.pagesByDocument = o.value == "document";
    } else if (o.name == "--limit") {
      options.limit = countArgument(o.name, o.value);
    } else if (o.name == "--from-record") {
      options.fromRecord = countArgument(o.name, o.value);
#ifdef TABULON_WITH_PDF
    } else if (o.name != "--pdf" && applyLayoutOption(options, o)) {
      // Set by the command line alone, not by the settings file; it lets the check below refuse
      // layout options in a job that draws no PDF.
      options.pdfOptionGiven = true;
      // Kept as typed beside the parsed settings, since the module's early preparation is handed
      // names and values as text: --paper a4 is kept as the pair "--paper", "a4". The pairs stay
      // in the order given.
      options.pdfOptions.emplace_back(std::string(o.name), o.value);
#endif
    } else {
      // --pdf arrives here because the layout branch above passes it over. Each line uses |=
      // because all eight run for every switch: with a plain assignment, --printer --utf8 would
      // lose printer again when --utf8 is read.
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
  // Tested after the cut, not before: a name typed as ".dat" has text in it but nothing left once
  // it is cut at the first dot.
  if (options.dataSet.empty()) throw UsageError("the data set has no name");
  if (options.form.empty()) throw UsageError("the form has no name");
  // Counts the operands, so even "-" is refused: doJob returns after listing the misfits, before
  // any output is opened.
  if (options.check && names.size() == 3) throw UsageError("--check writes no OUTPUT");
  // A typed "-" meets neither branch and leaves the target at its default. That makes it differ
  // from a missing OUTPUT once --split, --each or --mail is there: DATASET FORM - still writes the
  // combined output to standard output, DATASET FORM writes none.
  if (names.size() == 3 && names[2] != "-") {
    options.outputPath = names[2];
    // Only this exact word means the printer; a file of that name can still be reached as
    // ./@printer.
    options.target = names[2] == "@printer" ? Target::Printer : Target::File;
  } else if (names.size() == 2 &&
             (!options.split.empty() || !options.each.empty() || !options.mail.empty())) {
    // The documents of the records, and no combined output unless named.
    options.target = Target::None;
  }
  if (options.keepGoing && options.each.empty() && options.mail.empty())
    throw UsageError("--keep-going needs --each or --mail");
  // With both given and no --mail, the message names --attach.
  if (options.mail.empty() && (!options.attachPdf.empty() || !options.attach.empty()))
    throw UsageError(std::string(options.attach.empty() ? "--attach-pdf" : "--attach") +
                     " needs --mail");
  if (!options.mail.empty() && !options.each.empty())
    throw UsageError("--mail does not go with --each");
  // The pattern becomes the attachment's name in the message, not a path on disk, unlike --split
  // and --attach, whose patterns may hold folders. An option not given is empty and passes.
  if (options.attachPdf.find('/') != std::string::npos)
    throw UsageError("--attach-pdf " + options.attachPdf + ": names an attachment, no folder");
  // Without --printer the run makes the print file's text, which is not what a printer target is
  // to be sent.
  if (options.target == Target::Printer && !options.printer) {
    throw UsageError("@printer takes the printer stream: add --printer");
  }
  if (options.emphasized && !options.printer) throw UsageError("--emphasized needs --printer");
  if (options.formFeed && !options.printer) throw UsageError("--form-feed needs --printer");
  if (options.utf8 && options.printer)
    throw UsageError("--utf8 is for the print file, not --printer");
  // Asks the line because pagesByDocument is a bool and cannot tell a typed "file" from no option
  // at all.
  if (line.has("--page-numbers") && (options.groupBy.empty() || !options.pdf))
    throw UsageError("--page-numbers needs --group-by and --pdf");
  // The options for groups build on one another: --continued needs --detail-room, that needs
  // --detail, and that needs --group-by. The user is told the nearest missing one: --group-by CITY
  // --continued more asks for --detail-room. Without --group-by each of the three is refused
  // outright.
  if (options.groupBy.empty()) {
    if (!options.detail.empty()) throw UsageError("--detail needs --group-by");
    if (options.detailRoom > 0) throw UsageError("--detail-room needs --group-by");
    if (line.has("--continued")) throw UsageError("--continued needs --group-by");
  } else {
    if (options.detailRoom > 0 && options.detail.empty())
      throw UsageError("--detail-room needs --detail");
    if (line.has("--continued") && options.detailRoom == 0)
      throw UsageError("--continued needs --detail-room");
    if (options.formFeed)
      throw UsageError("--form-feed does not go with --group-by: every page ends with one");
    if (!options.mail.empty()) throw UsageError("--mail does not go with --group-by");
    // The default for groups: pages counted by document in a PDF, and false for other output. The
    // test keeps a typed "file" from being overwritten.
    if (!line.has("--page-numbers")) options.pagesByDocument = options.pdf;
  }
#ifdef TABULON_WITH_PDF
  if (options.pdfOptionGiven && !options.pdf && options.attachPdf.empty())
    throw UsageError("the layout options need --pdf or --attach-pdf");
  // After this a job has --pdf or --mail but not both, so the two cases in recordPdfsAfterRun, the
  // records' own PDF files and the mailed ones, cannot meet in one run.
  if (options.pdf && !options.mail.empty())
    throw UsageError("--pdf does not go with --mail: --attach-pdf mails the PDF");
  // Covers the mailed PDF as well as --pdf, since the same module draws both from the same
  // settings.
  if (options.pdf || !options.attachPdf.empty()) {
    if (options.target == Target::Printer) throw UsageError("--pdf writes a file, not @printer");
    if (options.utf8) throw UsageError("--utf8 does not go with --pdf");
    if (options.formFeed) throw UsageError("--form-feed does not go with --pdf");
    // Looked up in pdfSettings, which the settings file and the command line both write to, so it
    // has to wait until both are read.
    if (options.pdfSettings.alignmentTest) {
      throw UsageError("--alignment-test is tabulon-pdf's (it prints no records)");
    }
    // A record's length in lines follows from the merged form here, so a count from outside would
    // compete with it.
    if (options.pdfSettings.recordLinesGiven) {
      throw UsageError("--record-lines does not go with --pdf: the form gives the lines");
    }
  }
#else
  // The table of this build lists --pdf just so that it gets here and is answered with the reason,
  // not as an unknown option. --attach-pdf is listed in both builds and needs its own refusal.
  // Past these two lines no PDF is asked for, which the job code of this build relies on: it has
  // no module to draw one.
  if (options.pdf) throw UsageError("--pdf: this tabulon-print was built without PDF output");
  if (!options.attachPdf.empty())
    throw UsageError("--attach-pdf: this tabulon-print was built without PDF output");
#endif
  // Reached only when every check has passed. The caller assigns the result as a whole, so a
  // refused command line leaves its options as they were.
  return options;
}

}  // namespace tabulon::print
