/*
 * Carries one run from the command line to the exit status. planImport settles the place, lengths
 * and code page and stores them in the request, so it has to run before readTable, whose
 * TableBuilder works from those options. readTable then pulls the input through decoder, parser
 * and builder into one table, to which computed fields may be added. Refusals that allow reading
 * to go on gather in one ProblemList, while an exception ends the work at once; importMain turns
 * both into status 1. The set is written only when the list is empty.
 */
#include "tools/import/import_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ostream>

#include "tools/common/command_line.h"
#include "tools/common/data_set_path.h"
#include "tools/common/owned_fd.h"
#include "tools/import/csv_parser.h"
#include "tools/import/folder_code_page.h"
#include "tools/import/import_limits.h"
#include "tools/import/import_options.h"
#include "tools/import/import_rows.h"
#include "tools/import/input_decoder.h"
#include "tools/import/replaced_set.h"
#include "tools/import/write_data_set.h"

namespace tabulon::import {

namespace {

using tools::systemError;
using tools::terminalSafe;

constexpr size_t kReadChunk = 64 * 1024;

// Prints the problems first, then the error that ended the run (`fatal` is null when there was
// none), then the hints. A hint depends on a flag of the whole run, so it appears once however
// many values raised it.
void report(std::ostream& err, const ProblemList& problems, const std::string* fatal,
            const CodePage& page) {
  reportProblems(err, kProgram, problems);
  if (fatal != nullptr) err << kProgram << ": " << terminalSafe(*fatal) << "\n";
  if (problems.invalidUtf8) {
    err << kProgram
        << ": hint: the file may not be UTF-8; --from names its encoding "
           "(such as --from WINDOWS-1252)\n";
  }
  if (problems.notInCodePage) {
    err << kProgram << ": hint: --replace writes such characters as the nearest ones code page "
        << page.number() << " has\n";
  }
  if (problems.lineBreak) {
    err << kProgram << ": hint: --join-lines makes a line break inside a value one blank\n";
  }
  if (problems.decimalComma) {
    err << kProgram
        << ": hint: --decimal-comma stores such values with a point (1.234,56 as 1234.56); "
           "a field name without # keeps them as text\n";
  }
  // The string serves as its own flag: it holds the place of the first value found under an
  // unnamed field, and is empty when there was none.
  if (!problems.unnamedValue.empty()) {
    err << kProgram << ": hint: the header row ends in a separator, but " << problems.unnamedValue
        << " has a value: name that field in the header row, or remove its values\n";
  }
}

// What the run works on once the command line is read: the set's place,
// the one it replaces, and the options completed from it.
struct ImportPlan {
  tools::DataSetPath path;
  // Stays as built from {} when existingToReplace names nothing; planImport tests its `present`
  // before using the catalog.
  ReplacedSet replaced;
  ImportCodePage page;  // the folder's, or the one --codepage gives it
};

// Before the work of reading: the lengths read, the set's name checked, its
// code page chosen, and the set it replaces read (for --keep-lengths and the
// report of changes).
ImportPlan planImport(ImportRequest& request) {
  ImportOptions& options = request.options;
  // Parsed before the folder is looked at, so a bad list ends the run first.
  if (request.lengths) options.lengths = parseLengths(*request.lengths);
  ImportPlan plan{
      .path = tools::dataSetPath(request.dataSet, request.givenPage), .replaced = {}, .page = {}};
  plan.page = importCodePage(plan.path.directory, plan.path.base, request.givenPage);
  options.page = plan.page.page;
  if (!existingToReplace(plan.path, options.force).empty()) {
    plan.replaced = readReplacedSet(plan.path);
  }
  if (request.keepLengths) {
    const ReplacedSet& replaced = plan.replaced;
    if (!replaced.present) {
      throw ImportError("--keep-lengths: there is no data set " +
                        plan.path.page->toUtf8(plan.path.base) + " whose lengths could be kept");
    }
    // The catalog counts its fields from 1. The names go on as the catalog holds them, because
    // addHeader compares them with header names already converted to the set's code page.
    for (int f = 1; f <= replaced.catalog.fieldCount; ++f) {
      options.keptLengths.emplace_back(replaced.catalog.fieldName[f],
                                       replaced.catalog.fieldLength[f]);
    }
  }
  return plan;
}

// The CSV file, or standard input for "-" (which is left open).
tools::OwnedFd openInput(const std::string& input) {
  // An empty OwnedFd stands for standard input: readTable tests it and reads STDIN_FILENO, which
  // nothing here then owns or closes.
  if (input == "-") return {};
  tools::OwnedFd fd(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw ImportError(systemError("cannot read", input, errno));
  struct stat st;
  // Opening a directory for reading succeeds, so it is refused here rather than at the first read.
  // If fstat itself fails the check is passed over, and read reports what is wrong.
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw ImportError(systemError("cannot read", input, EISDIR));
  }
  return fd;
}

// The file read in chunks, decoded, split into rows and each row checked
// into the table; the problems are collected in `problems`.
DataSetTable readTable(const ImportRequest& request, ProblemList& problems,
                       tools::Progress& progress) {
  InputDecoder decoder(request.options.encoding);
  const std::string& input = request.input;
  // Must stay in scope for the whole loop: `fd` is only a copy of the number, and the file is
  // closed when `opened` goes.
  const tools::OwnedFd opened = openInput(input);
  const int fd = opened ? opened.get() : STDIN_FILENO;

  TableBuilder builder(request.options, problems);
  CsvParser parser(
      [&](CsvRow& row) {
        // The row has to be added first, since the header row is what sets fieldCount. After a
        // header of 3 fields, a row of 5 values keeps 3 of them but still has a valueCount of 5,
        // by which addRow refuses it. The limit never falls below 1.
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
    // A signal that interrupts the read before any byte arrives is no failure; the read is simply
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ImportError(systemError("cannot read", input, errno));
    text.clear();
    // A read of 0 bytes is the end of the file. The decoder is still called once more, with an
    // empty chunk, so that it learns that no bytes follow.
    bool atEnd = n == 0;
    try {
      decoder.decode(std::string_view(chunk.data(), static_cast<size_t>(n)), text, atEnd);
    } catch (const ImportError& e) {
      // What was decoded before the bad bytes is parsed first, so that the line number reaches the
      // place of the error and problems in those rows still get into the list.
      parser.feed(text);
      throw ImportError("line " + std::to_string(parser.line()) + ": " + e.what());
    }
    parser.feed(text);
    if (atEnd) break;
  }
  // Comes before builder.finish, so that a row the parser delivers only now still counts for the
  // lengths and the order.
  parser.finish();
  return builder.finish();
}

// What the written set holds, and what changed on the way, on `err`; the
// summary line on `out`.
void reportWritten(std::ostream& out, std::ostream& err, const ImportPlan& plan,
                   const DataSetTable& table) {
  const std::string shownBase = terminalSafe(plan.path.page->toUtf8(plan.path.base));
  if (!table.droppedFields.empty()) {
    // The dropped fields are the last ones of the header row, numbered from 1 without a gap, so
    // the first and last number describe them all: a header row a,b,, gives "fields 3 to 4".
    const std::vector<size_t>& d = table.droppedFields;
    err << kProgram << ": note: the header row ends in a separator; the empty unnamed "
        << (d.size() == 1
                ? "field " + std::to_string(d[0])
                : "fields " + std::to_string(d.front()) + " to " + std::to_string(d.back()))
        << (d.size() == 1 ? " is" : " are") << " left out\n";
  }
  for (const std::string& change : layoutChanges(plan.replaced, table, shownBase))
    err << kProgram << ": " << terminalSafe(change) << "\n";
  if (table.cutValues > 0) {
    err << kProgram << ": warning: " << table.cutValues
        << (table.cutValues == 1 ? " value" : " values")
        << " cut to the field's length (the first at " << terminalSafe(table.firstCut) << ")\n";
  }
  if (table.replacedValues > 0) {
    err << kProgram << ": " << table.replacedValues
        << (table.replacedValues == 1 ? " value" : " values") << " changed to fit code page "
        << table.page->number() << " (--replace), the first:\n";
    // replacedValues counts every such value, but TableBuilder describes only the first few.
    for (const std::string& r : table.firstReplaced)
      err << kProgram << ":   " << terminalSafe(r) << "\n";
  }
  // Starts at 1 because a record is one character longer than its fields: lengths 10, 5 and 8 give
  // 24.
  long long recordLength = 1;
  for (int length : table.lengths) {
    recordLength += length;
  }
  const size_t records = table.recordCount();
  out << kProgram << ": " << shownBase << ": " << records
      << (records == 1 ? " record, " : " records, ") << table.names.size()
      << (table.names.size() == 1 ? " field" : " fields") << ", record length " << recordLength
      << "\n";
}

}  // namespace

int importMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const tools::ProgressSettings& progressSettings) {
  ImportRequest request;
  // A status of 0 or more is final and is passed on; below 0 the run goes on with the request the
  // callback filled.
  if (const int status = tools::readCommandLine(
          args, commandLine(), out, err,
          [&](const tools::CommandLine& line) { request = readRequest(line); });
      status >= 0) {
    return status;
  }
  if (request.form) return importForm(*request.form, out, err);
  // Declared outside the try, as is the progress line, so that the handler can still list the
  // problems found before the error.
  ProblemList problems;
  tools::Progress progress(err, kProgram, "records read", progressSettings);
  // Not used again, but it needs a name: a temporary would be destroyed at the end of this line
  // instead of at the end of the run.
  const tools::SetRepairNotes repairNotes(err, kProgram);
  try {
    const ImportPlan plan = planImport(request);
    DataSetTable table = readTable(request, problems, progress);
    if (!request.computed.file.empty()) {
      addComputedFields(table, request.computed, request.options, request.sortAfter, problems);
    }
    // Reading and computed fields share this list, so one run reports the problems of both. The
    // progress line is erased before anything else is printed on `err`.
    if (problems.total > 0) {
      progress.erase();
      report(err, problems, nullptr, *request.options.page);
      return 1;
    }
    recordImportCodePage(plan.path.directory, plan.page);
    writeDataSet(plan.path, table, request.options.force);
    progress.erase();
    reportWritten(out, err, plan, table);
    return 0;
  } catch (const std::exception& e) {
    progress.erase();
    std::string message = e.what();
    report(err, problems, &message, *request.options.page);
    return 1;
  }
}

}  // namespace tabulon::import
