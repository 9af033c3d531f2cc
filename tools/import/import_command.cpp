#include "tools/import/import_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ostream>

#include "platform/cp437.h"
#include "tools/common/command_line.h"
#include "tools/common/data_set_path.h"
#include "tools/import/computed_fields.h"
#include "tools/import/csv_parser.h"
#include "tools/import/formula_eval.h"
#include "tools/import/import_limits.h"
#include "tools/import/import_rows.h"
#include "tools/import/input_decoder.h"
#include "tools/import/replaced_set.h"
#include "tools/import/write_data_set.h"

namespace tabulon::import {

namespace {

using tools::systemError;
using tools::terminalSafe;

constexpr std::string_view kProgram = "tabulon-import";
constexpr size_t kReadChunk = 64 * 1024;

constexpr std::string_view kUsage =
    "Usage: tabulon-import [OPTION]... CSVFILE DATASET\n"
    "Builds the data set DATASET.HDR, DATASET.DTA and DATASET.INX from a CSV file\n"
    "(CSVFILE - reads standard input).\n"
    "\n"
    "The first row names the fields (a name ending in # marks a numeric field);\n"
    "every further row is a record. The text is converted to code page 437.\n"
    "\n"
    "  --lengths L1,L2,...  the field lengths (1 to 32766 each), one per field;\n"
    "                       otherwise each field is as long as its longest value\n"
    "  --keep-lengths       with --force: each field keeps the length it has in the\n"
    "                       data set being replaced (matched by name); a new field\n"
    "                       is as long as its longest value\n"
    "  --cut                cut values longer than their field instead of refusing\n"
    "  --from ENCODING      the file's encoding (UTF-8 unless a UTF-16 byte order\n"
    "                       mark says otherwise), such as WINDOWS-1252, ISO-8859-1,\n"
    "                       ISO-8859-15, CP437, CP850 or UTF-16\n"
    "  --replace            write characters code page 437 lacks as the nearest it\n"
    "                       has (a for \xC4\x81, EUR for \xE2\x82\xAC), or ? where there is none\n"
    "  --join-lines         a line break inside a quoted value becomes one blank\n"
    "  --decimal-comma      the values of numeric (#) fields are written with a\n"
    "                       decimal comma (1.234,56 or -5,00) and are stored with a\n"
    "                       point, without the grouping (1234.56)\n"
    "  --sort F1,F2,...     order the index by these fields (names or numbers)\n"
    "  --fields FILE        add the computed fields FILE defines, a line each:\n"
    "                       NAME = FORMULA or NAME:WIDTH = FORMULA, a formula as\n"
    "                       in a spreadsheet (see the manual for its functions)\n"
    "  --today YYYY-MM-DD   the date TODAY() gives (else the date of the run)\n"
    "  --force              replace an existing data set of that name; every field\n"
    "                       whose name, place or length changes is reported, and\n"
    "                       every form (*.FRM) beside it that no longer fits\n"
    "  --help               show this text\n"
    "  --version            show the version\n"
    "\n"
    "DATASET may have a directory or a drive letter (TABULON_DRIVE_<letter>) in\n"
    "front; its name is 1 to 8 letters, digits or !#$%&'()-@^_`{}~, without\n"
    "extension. Every problem of the file is reported (the first 20 in full);\n"
    "a numeric field written with decimal commas is refused without\n"
    "--decimal-comma. An empty unnamed last field, from a separator at the end\n"
    "of the header row, is left out.\n"
    "Exit status: 0 done, 1 refused, 2 wrong usage.\n";

void report(std::ostream& err, const ProblemList& problems, const std::string* fatal) {
  reportProblems(err, kProgram, problems);
  if (fatal != nullptr) err << kProgram << ": " << terminalSafe(*fatal) << "\n";
  if (problems.invalidUtf8) {
    err << kProgram
        << ": hint: the file may not be UTF-8; --from names its encoding "
           "(such as --from WINDOWS-1252)\n";
  }
  if (problems.notInCodePage) {
    err << kProgram
        << ": hint: --replace writes such characters as the nearest ones code page "
           "437 has\n";
  }
  if (problems.lineBreak) {
    err << kProgram << ": hint: --join-lines makes a line break inside a value one blank\n";
  }
  if (problems.decimalComma) {
    err << kProgram
        << ": hint: --decimal-comma stores such values with a point (1.234,56 as 1234.56); "
           "a field name without # keeps them as text\n";
  }
  if (!problems.unnamedValue.empty()) {
    err << kProgram << ": hint: the header row ends in a separator, but " << problems.unnamedValue
        << " has a value: name that field in the header row, or remove its values\n";
  }
}

std::vector<std::string> splitList(std::string_view list) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    items.emplace_back(list.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

constexpr tools::OptionSpec kOptions[] = {
    {.name = "--lengths", .takesValue = true, .needsValue = "--lengths needs a list of lengths"},
    {.name = "--cut"},
    {.name = "--from", .takesValue = true, .needsValue = "--from needs an encoding"},
    {.name = "--replace"},
    {.name = "--join-lines"},
    {.name = "--decimal-comma"},
    {.name = "--sort", .takesValue = true, .needsValue = "--sort needs a list of fields"},
    {.name = "--force"},
    {.name = "--keep-lengths"},
    {.name = "--fields", .takesValue = true, .needsValue = "--fields needs a file"},
    {.name = "--today", .takesValue = true, .needsValue = "--today needs a date (YYYY-MM-DD)"},
};

}  // namespace

int importMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const tools::ProgressSettings& progressSettings) {
  auto usageError = [&](const std::string& message) {
    err << tools::usageErrorText(kProgram, terminalSafe(message));
    return 2;
  };
  ImportOptions options;
  std::string lengthList;
  bool haveLengths = false;
  bool keepLengths = false;
  ComputedFieldsOptions computed;
  bool haveToday = false;
  tools::CommandLine line;
  try {
    line = tools::parseCommandLine(args, kOptions);
  } catch (const tools::UsageError& e) {
    return usageError(e.what());
  }
  if (line.help || line.version) {
    out << tools::helpOrVersionText(line, kProgram, kUsage);
    return 0;
  }
  for (const tools::GivenOption& o : line.options) {
    if (o.name == "--cut") {
      options.cut = true;
    } else if (o.name == "--force") {
      options.force = true;
    } else if (o.name == "--keep-lengths") {
      keepLengths = true;
    } else if (o.name == "--replace") {
      options.convert.replace = true;
    } else if (o.name == "--join-lines") {
      options.convert.joinLines = true;
    } else if (o.name == "--decimal-comma") {
      options.decimalComma = true;
    } else if (o.name == "--lengths") {
      lengthList = o.value;
      haveLengths = true;
    } else if (o.name == "--from") {
      if (o.value.empty()) return usageError("--from needs an encoding");
      options.encoding = o.value;
    } else if (o.name == "--fields") {
      if (o.value.empty()) return usageError("--fields needs a file");
      computed.file = o.value;
    } else if (o.name == "--today") {
      if (!parseIsoDate(o.value, computed.today))
        return usageError("--today: " + o.value + " is no date of the form YYYY-MM-DD");
      haveToday = true;
    } else if (o.name == "--sort") {
      if (o.value.empty()) return usageError("--sort needs a list of fields");
      options.sortFields = splitList(o.value);
    }
  }
  const std::vector<std::string>& names = line.operands;
  if (names.size() != 2) return usageError("needs a CSV file and a data set name");
  if (keepLengths && haveLengths)
    return usageError("--keep-lengths and --lengths exclude each other");
  if (keepLengths && !options.force) return usageError("--keep-lengths needs --force");
  if (haveToday && computed.file.empty()) return usageError("--today needs --fields");
  if (!haveToday) computed.today = localToday();
  // --sort may name computed fields: the index is ordered once they are added.
  std::vector<std::string> sortAfter;
  if (!computed.file.empty()) sortAfter.swap(options.sortFields);

  ProblemList problems;
  tools::Progress progress(err, kProgram, "records read", progressSettings);
  int fd = -1;
  try {
    if (haveLengths) options.lengths = parseLengths(lengthList);
    tools::DataSetPath path = tools::dataSetPath(names[1]);
    // Before the work of reading.
    ReplacedSet replaced;
    if (!existingToReplace(path, options.force).empty()) replaced = readReplacedSet(path);
    const std::string shownBase = terminalSafe(utf8FromCp437(path.base));
    if (keepLengths) {
      if (!replaced.present) {
        throw ImportError("--keep-lengths: there is no data set " + utf8FromCp437(path.base) +
                          " whose lengths could be kept");
      }
      for (int f = 1; f <= replaced.catalog.fieldCount; ++f) {
        options.keptLengths.emplace_back(replaced.catalog.fieldName[f],
                                         replaced.catalog.fieldLength[f]);
      }
    }
    InputDecoder decoder(options.encoding);
    const std::string& input = names[0];
    fd = input == "-" ? 0 : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ImportError(systemError("cannot read", input, errno));
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      throw ImportError(systemError("cannot read", input, EISDIR));
    }

    TableBuilder builder(options, problems);
    CsvParser parser(
        [&](CsvRow& row) {
          builder.addRow(row);
          // Past the header, values beyond its fields are only counted.
          parser.maxValues = std::max<size_t>(1, builder.fieldCount());
          progress.update(builder.records());
        },
        problems);
    std::string chunk(kReadChunk, '\0');
    std::string text;
    for (;;) {
      ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw ImportError(systemError("cannot read", input, errno));
      text.clear();
      bool atEnd = n == 0;
      try {
        decoder.decode(std::string_view(chunk.data(), static_cast<size_t>(n)), text, atEnd);
      } catch (const ImportError& e) {
        parser.feed(text);
        throw ImportError("line " + std::to_string(parser.line()) + ": " + e.what());
      }
      parser.feed(text);
      if (atEnd) break;
    }
    if (fd > 0) ::close(fd);
    fd = -1;
    parser.finish();
    DataSetTable table = builder.finish();
    if (!computed.file.empty()) addComputedFields(table, computed, options, sortAfter, problems);
    if (problems.total > 0) {
      progress.erase();
      report(err, problems, nullptr);
      return 1;
    }
    writeDataSet(path, table, options.force);
    progress.erase();
    if (!table.droppedFields.empty()) {
      const std::vector<size_t>& d = table.droppedFields;
      err << kProgram << ": note: the header row ends in a separator; the empty unnamed "
          << (d.size() == 1
                  ? "field " + std::to_string(d[0])
                  : "fields " + std::to_string(d.front()) + " to " + std::to_string(d.back()))
          << (d.size() == 1 ? " is" : " are") << " left out\n";
    }
    for (const std::string& change : layoutChanges(replaced, table, shownBase))
      err << kProgram << ": " << terminalSafe(change) << "\n";
    if (table.cutValues > 0) {
      err << kProgram << ": warning: " << table.cutValues
          << (table.cutValues == 1 ? " value" : " values")
          << " cut to the field's length (the first at " << terminalSafe(table.firstCut) << ")\n";
    }
    if (table.replacedValues > 0) {
      err << kProgram << ": " << table.replacedValues
          << (table.replacedValues == 1 ? " value" : " values")
          << " changed to fit code page 437 (--replace), the first:\n";
      for (const std::string& r : table.firstReplaced)
        err << kProgram << ":   " << terminalSafe(r) << "\n";
    }
    long long recordLength = 1;
    for (int length : table.lengths) {
      recordLength += length;
    }
    const size_t records = table.recordCount();
    out << kProgram << ": " << terminalSafe(utf8FromCp437(path.base)) << ": " << records
        << (records == 1 ? " record, " : " records, ") << table.names.size()
        << (table.names.size() == 1 ? " field" : " fields") << ", record length " << recordLength
        << "\n";
    return 0;
  } catch (const std::exception& e) {
    if (fd > 0) ::close(fd);
    progress.erase();
    std::string message = e.what();
    report(err, problems, &message);
    return 1;
  }
}

}  // namespace tabulon::import
