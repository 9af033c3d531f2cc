/*
 * Describes the options to the shared command-line reader and turns what was given into an
 * ImportRequest. readRequest first takes the options in the order they were given, then checks
 * which of them go together, since a partner may come later on the line. With --form it hands over
 * to readFormRequest, which takes some settings from the request already filled, and the checks
 * for a CSV import are skipped. Wrong use is thrown as UsageError; the value of --lengths is left
 * for the run to judge.
 */
#include "tools/import/import_options.h"

#include "platform/folder_settings.h"
#include "tools/import/formula_eval.h"

namespace tabulon::import {

namespace {

using tools::UsageError;

// Gives one item more than there are commas. Items are neither trimmed nor dropped when empty:
// "A,,B" gives "A", "" and "B", and an empty list gives one empty item.
std::vector<std::string> splitList(std::string_view list) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    // Without a further comma the count is npos, for which substr takes the rest of the list.
    items.emplace_back(list.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

}  // namespace

// The names in this table are matched as plain strings in readRequest and readFormRequest, so an
// option added or renamed here needs the same change there. --form, --data-set and --fill have no
// branch in readRequest's loop; it asks for them with line.has afterwards.
const tools::CommandLineTable& commandLine() {
  // Built on the first call and kept until the program ends, so the reference returned stays valid
  // for every caller.
  static const tools::CommandLineTable table = {
      .program = kProgram,
      .synopsis =
          "Usage: tabulon-import [OPTION]... CSVFILE DATASET\n"
          "       tabulon-import --form TEXT [--data-set DATASET [--fill]] [--replace]\n"
          "                      [--codepage N] [--force] FORM\n"
          "Builds the data set DATASET.HDR, DATASET.DTA and DATASET.INX from a CSV file\n"
          "(CSVFILE - reads standard input).\n"
          "\n"
          "The first row names the fields (a name ending in # marks a numeric field);\n"
          "every further row is a record. The text is converted to the code page of\n"
          "DATASET's folder: the one its TABULON.CFG records, 437 where it records none.\n"
          "\n",
      .options =
          {
              {.name = "--lengths",
               .takesValue = true,
               .needsValue = "--lengths needs a list of lengths",
               .placeholder = "L1,L2,...",
               .help = "the field lengths (1 to 32766 each), one per field;\n"
                       "otherwise each field is as long as its longest value"},
              {.name = "--keep-lengths",
               .help = "with --force: each field keeps the length it has in the\n"
                       "data set being replaced (matched by name); a new field\n"
                       "is as long as its longest value"},
              {.name = "--cut", .help = "cut values longer than their field instead of refusing"},
              {.name = "--from",
               .takesValue = true,
               .needsValue = "--from needs an encoding",
               .placeholder = "ENCODING",
               .help = "the file's encoding (UTF-8 unless a UTF-16 byte order\n"
                       "mark says otherwise), such as WINDOWS-1252, ISO-8859-1,\n"
                       "ISO-8859-15, CP437, CP850 or UTF-16"},
              {.name = "--codepage",
               .takesValue = true,
               .needsValue = "--codepage needs a code page",
               .placeholder = "N",
               .help = "the folder's code page: 437, 850, 852, 857, 858, 865 or\n"
                       "866, recorded in its TABULON.CFG; refused while the\n"
                       "folder holds data sets or forms of another"},
              {.name = "--replace",
               .help = "write characters the code page lacks as the nearest it\n"
                       "has (a for \xC4\x81, EUR for \xE2\x82\xAC), or ? where there is none"},
              {.name = "--join-lines",
               .help = "a line break inside a quoted value becomes one blank"},
              {.name = "--decimal-comma",
               .help = "the values of numeric (#) fields are written with a\n"
                       "decimal comma (1.234,56 or -5,00) and are stored with a\n"
                       "point, without the grouping (1234.56)"},
              {.name = "--sort",
               .takesValue = true,
               .needsValue = "--sort needs a list of fields",
               .placeholder = "F1,F2,...",
               .help = "order the index by these fields (names or numbers)"},
              {.name = "--fields",
               .takesValue = true,
               .needsValue = "--fields needs a file",
               .placeholder = "FILE",
               .help = "add the computed fields FILE defines, a line each:\n"
                       "NAME = FORMULA or NAME:WIDTH = FORMULA, a formula as\n"
                       "in a spreadsheet (see the manual for its functions)"},
              {.name = "--today",
               .takesValue = true,
               .needsValue = "--today needs a date (YYYY-MM-DD)",
               .placeholder = "YYYY-MM-DD",
               .help = "the date TODAY() gives (else the date of the run)"},
              {.name = "--force",
               .help = "replace an existing data set of that name (with --form,\n"
                       "the form); every field whose name, place or length\n"
                       "changes is reported, and every form (*.FRM) beside it\n"
                       "that no longer fits"},
              {.name = "--form",
               .takesValue = true,
               .needsValue = "--form needs a text file",
               .placeholder = "TEXT",
               .help = "make the form FORM.FRM of a text file (- reads standard\n"
                       "input): UTF-8 or the code page's own, LF or CR LF, at\n"
                       "most 66 lines of 76 characters; a line that begins\n"
                       "with \\ ends the form (one is added when none does)"},
              {.name = "--data-set",
               .takesValue = true,
               .needsValue = "--data-set needs a data set name",
               .placeholder = "DATASET",
               .help = "with --form: every reference must name a field of\n"
                       "DATASET; one that does not fit its field is told"},
              {.name = "--fill",
               .help = "with --data-set: each reference's ~ fill made as wide\n"
                       "as its field, as the editor makes it"},
          },
      .helpColumn = 23,
      .closing =
          "\n"
          "DATASET may have a directory or a drive letter (TABULON_DRIVE_<letter>) in\n"
          "front; its name is 1 to 8 letters, digits or !#$%&'()-@^_`{}~, without\n"
          "extension. Every problem of the file is reported (the first 20 in full);\n"
          "a numeric field written with decimal commas is refused without\n"
          "--decimal-comma. An empty unnamed last field, from a separator at the end\n"
          "of the header row, is left out.\n"
          "Exit status: 0 done, 1 refused, 2 wrong usage.\n",
  };
  return table;
}

namespace {

// The command line of --form. Throws UsageError.
FormImportRequest readFormRequest(const tools::CommandLine& line, const ImportRequest& request) {
  // These options concern the reading of a CSV file and would have no effect on a form, so they
  // are refused instead of ignored. --replace, --codepage and --force are not in the list because
  // they apply to forms too and are copied below. When several are given, the one named is the
  // first in this list, not the first on the command line. A new option that is only for CSV files
  // belongs here as well.
  for (const char* other : {"--lengths", "--keep-lengths", "--cut", "--from", "--join-lines",
                            "--decimal-comma", "--sort", "--fields", "--today"}) {
    if (line.has(other)) throw UsageError(std::string(other) + " does not go with --form");
  }
  FormImportRequest form;
  for (const tools::GivenOption& o : line.options) {
    if (o.name == "--form") {
      // An empty value gets the same message as a missing one. It can't be let through, since an
      // empty string in the request means that the option was not given, as the test for --fill
      // below relies on.
      if (o.value.empty()) throw UsageError("--form needs a text file");
      form.text = o.value;
    } else if (o.name == "--data-set") {
      if (o.value.empty()) throw UsageError("--data-set needs a data set name");
      form.dataSet = o.value;
    }
  }
  // With --form the text file is the option's value, so the form's name is the only operand left.
  if (line.operands.size() != 1) throw UsageError("--form needs a text file and a form name");
  form.form = line.operands[0];
  form.fill = line.has("--fill");
  // The fill is made as wide as the field it refers to, and only a data set can tell that width.
  if (form.fill && form.dataSet.empty()) throw UsageError("--fill needs --data-set");
  // Taken from the request, not read from the line again, so readRequest's loop must have run
  // before this function is called.
  form.force = request.options.force;
  form.convert = request.options.convert;
  form.givenPage = request.givenPage;
  return form;
}

}  // namespace

// Works in three stages: the loop stores each option and checks its value alone, the --form branch
// may return early, and the rest checks the operands and combinations for a CSV import. Checks
// between options stay out of the loop because it sees them in the order they were typed.
ImportRequest readRequest(const tools::CommandLine& line) {
  ImportRequest request;
  ImportOptions& options = request.options;
  ComputedFieldsOptions& computed = request.computed;
  // Remembers whether --today was given, since computed.today gets a date either way and can't
  // show it.
  bool haveToday = false;
  for (const tools::GivenOption& o : line.options) {
    if (o.name == "--cut") {
      options.cut = true;
    } else if (o.name == "--force") {
      options.force = true;
    } else if (o.name == "--keep-lengths") {
      request.keepLengths = true;
    } else if (o.name == "--replace") {
      options.convert.replace = true;
    } else if (o.name == "--join-lines") {
      options.convert.joinLines = true;
    } else if (o.name == "--decimal-comma") {
      options.decimalComma = true;
    } else if (o.name == "--lengths") {
      // Kept as text and parsed by planImport, so a bad list is a refused import (status 1) and
      // not wrong usage (status 2). An empty value still counts as given, and parseLengths then
      // refuses it.
      request.lengths = o.value;
    } else if (o.name == "--from") {
      if (o.value.empty()) throw UsageError("--from needs an encoding");
      options.encoding = o.value;
    } else if (o.name == "--fields") {
      if (o.value.empty()) throw UsageError("--fields needs a file");
      computed.file = o.value;
    } else if (o.name == "--today") {
      // Writes the date straight into the computed-field options; localToday below fills the same
      // place when the option is absent.
      if (!parseIsoDate(o.value, computed.today)) {
        throw UsageError("--today: " + o.value + " is no date of the form YYYY-MM-DD");
      }
      haveToday = true;
    } else if (o.name == "--codepage") {
      request.givenPage = codePageNamed(o.value);
      // A null page must not get past this point: in the request, null means that no --codepage
      // was given, and the unknown name would go unnoticed.
      if (request.givenPage == nullptr) {
        throw UsageError("--codepage: " + o.value + " is none of the code pages " +
                         codePageNumbers());
      }
    } else if (o.name == "--sort") {
      if (o.value.empty()) throw UsageError("--sort needs a list of fields");
      // Stored here for now, even if --fields is on the line, because that option may come only
      // after --sort; the last step moves the list.
      options.sortFields = splitList(o.value);
    }
  }
  // Comes after the loop, so that force, convert and givenPage are complete when they are copied.
  // The request returned has no input or data set name, and importMain looks at `form` before
  // using either.
  if (line.has("--form")) {
    request.form = readFormRequest(line, request);
    return request;
  }
  if (line.has("--data-set")) throw UsageError("--data-set is for --form");
  if (line.has("--fill")) throw UsageError("--fill is for --form");
  if (line.operands.size() != 2) throw UsageError("needs a CSV file and a data set name");
  request.input = line.operands[0];
  request.dataSet = line.operands[1];
  // Both would set the same fixed lengths. addHeader looks at the kept ones only when no list was
  // given, so --keep-lengths would be dropped without a word.
  if (request.keepLengths && request.lengths) {
    throw UsageError("--keep-lengths and --lengths exclude each other");
  }
  // The lengths to keep are those of the set being replaced, and replacing one takes --force.
  if (request.keepLengths && !options.force) throw UsageError("--keep-lengths needs --force");
  if (haveToday && computed.file.empty()) throw UsageError("--today needs --fields");
  // The date is taken once for the whole run, so TODAY() can't give two dates when a run passes
  // midnight.
  if (!haveToday) computed.today = localToday();
  // sortAfter is still empty here, so the swap also empties options.sortFields.
  // TableBuilder::finish then skips its own sort, which couldn't find a computed field: with
  // --sort Total and a line Total = Price * Count, that field exists only after addComputedFields.
  if (!computed.file.empty()) request.sortAfter.swap(options.sortFields);
  return request;
}

}  // namespace tabulon::import
