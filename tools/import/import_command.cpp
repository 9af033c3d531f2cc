#include "tools/import/import_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ostream>

#include "platform/cp437.h"
#include "tools/import/csv_parser.h"
#include "tools/import/data_set_path.h"
#include "tools/import/import_rows.h"
#include "tools/import/input_decoder.h"
#include "tools/import/problem_list.h"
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
    "  --cut                cut values longer than their field instead of refusing\n"
    "  --from ENCODING      the file's encoding (UTF-8 unless a UTF-16 byte order\n"
    "                       mark says otherwise), such as WINDOWS-1252, ISO-8859-1,\n"
    "                       ISO-8859-15, CP437, CP850 or UTF-16\n"
    "  --replace            write characters code page 437 lacks as the nearest it\n"
    "                       has (a for \xC4\x81, EUR for \xE2\x82\xAC), or ? where there is none\n"
    "  --join-lines         a line break inside a quoted value becomes one blank\n"
    "  --sort F1,F2,...     order the index by these fields (names or numbers)\n"
    "  --force              replace an existing data set of that name\n"
    "  --help               show this text\n"
    "\n"
    "DATASET may have a directory or a drive letter (TABULON_DRIVE_<letter>) in\n"
    "front; its name is 1 to 8 letters, digits or !#$%&'()-@^_`{}~, without\n"
    "extension. Every problem of the file is reported (the first 20 in full).\n"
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

}  // namespace

int importMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const tools::ProgressSettings& progressSettings) {
  auto usageError = [&](const std::string& message) {
    err << kProgram << ": " << terminalSafe(message) << "\nTry '" << kProgram << " --help'.\n";
    return 2;
  };
  ImportOptions options;
  std::string lengthList;
  bool haveLengths = false;
  std::vector<std::string> names;
  bool optionsEnded = false;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    // Options with a value: "--name value" or "--name=value".
    auto valueOf = [&](std::string_view option, std::string& value) {
      if (a == option) {
        if (k + 1 == args.size()) return -1;
        value = args[++k];
        return 1;
      }
      if (a.size() > option.size() && a.compare(0, option.size(), option) == 0 &&
          a[option.size()] == '=') {
        value = a.substr(option.size() + 1);
        return 1;
      }
      return 0;
    };
    std::string value;
    int got = 0;
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      names.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    } else if (a == "--cut") {
      options.cut = true;
    } else if (a == "--force") {
      options.force = true;
    } else if (a == "--replace") {
      options.convert.replace = true;
    } else if (a == "--join-lines") {
      options.convert.joinLines = true;
    } else if ((got = valueOf("--lengths", value)) != 0) {
      if (got < 0) return usageError("--lengths needs a list of lengths");
      lengthList = value;
      haveLengths = true;
    } else if ((got = valueOf("--from", value)) != 0) {
      if (got < 0 || value.empty()) return usageError("--from needs an encoding");
      options.encoding = value;
    } else if ((got = valueOf("--sort", value)) != 0) {
      if (got < 0 || value.empty()) return usageError("--sort needs a list of fields");
      options.sortFields = splitList(value);
    } else {
      return usageError("unknown option " + a);
    }
  }
  if (names.size() != 2) return usageError("needs a CSV file and a data set name");

  ProblemList problems;
  tools::Progress progress(err, kProgram, "records read", progressSettings);
  int fd = -1;
  try {
    if (haveLengths) options.lengths = parseLengths(lengthList);
    DataSetPath path = dataSetPath(names[1]);
    existingToReplace(path, options.force);  // before the work of reading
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
    if (problems.total > 0) {
      progress.erase();
      report(err, problems, nullptr);
      return 1;
    }
    writeDataSet(path, table, options.force);
    progress.erase();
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
    out << kProgram << ": " << terminalSafe(cp437Text(path.base)) << ": " << records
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
