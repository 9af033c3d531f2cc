#include "tools/export/csv_export.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <ostream>

#include "common/failure.h"
#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "datafiles/index_walk.h"
#include "datafiles/text_file.h"
#include "platform/code_page.h"
#include "platform/files.h"
#include "platform/replace_file.h"
#include "tools/common/command_line.h"
#include "tools/common/data_set_path.h"
#include "tools/common/output_file.h"
#include "tools/common/problem_list.h"
#include "tools/common/working_directory.h"
#include "tools/export/form_export.h"

namespace tabulon::exporter {

namespace {

namespace fs = std::filesystem;
using tools::terminalSafe;
using tools::ToolError;

constexpr std::string_view kProgram = "tabulon-export";
constexpr int kNoLocation = 0;  // the program's location numbers mean nothing here

}  // namespace

const tools::CommandLineTable& commandLine() {
  static const tools::CommandLineTable table = {
      .program = kProgram,
      .synopsis =
          "Usage: tabulon-export [--keep-blanks] [--bom] DATASET [CSVFILE|-]\n"
          "       tabulon-export --form FORM [--bom] [TEXT|-]\n"
          "Writes the data set DATASET (DATASET.HDR, .DTA and .INX) as a UTF-8 CSV file:\n"
          "a header row of the field names, then one row per record of the index, in\n"
          "its order; deleted entries are left out. Without CSVFILE, or with -, the\n"
          "CSV goes to standard output. With --form, the form FORM.FRM as UTF-8 text\n"
          "with LF line ends, up to its end line: tabulon-import --form makes the same\n"
          "form file of it again.\n"
          "\n",
      .options =
          {
              {.name = "--keep-blanks",
               .help = "keep the blanks that fill each value to its field's length"},
              {.name = "--form",
               .takesValue = true,
               .needsValue = "--form needs a form's name",
               .placeholder = "FORM",
               .help = "write the form FORM as text instead of a data set"},
              {.name = "--bom",
               .help = "begin with the UTF-8 byte order mark, which some spreadsheets\n"
                       "need to read the file as UTF-8"},
          },
      .helpColumn = 17,
      .closing =
          "\n"
          "DATASET may have a directory or a drive letter (TABULON_DRIVE_<letter>) in\n"
          "front. The field lengths are reported on standard error as the --lengths\n"
          "option of tabulon-import that builds the same layout again. Exit status:\n"
          "0 done, 1 refused, 2 wrong usage.\n",
  };
  return table;
}

namespace {

// The data set's directory is the current one while its files are read,
// since the program's readers take DOS names.
struct WorkIn {
  explicit WorkIn(const fs::path& directory) : here(directory) {
    if (!here.entered())
      throw ToolError(tools::systemError("cannot enter", directory.string(), here.error()));
  }
  tools::WorkingDirectory here;
};

// The program's files opened here are closed on every way out.
struct Handles {
  std::vector<FileHandle> open;
  ~Handles() {
    for (FileHandle h : open) {
      try {
        closeFile(h, kNoLocation);
      } catch (const Failure&) {
      }
    }
  }
};

std::string failureText(const Failure& f, const std::string& file) {
  switch (f.code) {
    case kErrFileNotFound:
      return "there is no file " + file;
    case kErrBadFileName:
      return file + " is no DOS name";
    case kErrDiskNotReady:
      return "the drive of " + file + " is not mapped to a directory";
    case kErrPathAccess:
    case kErrWriteProtected:
      return "cannot read " + file + ": permission denied";
    default:
      return "cannot read " + file + " (error " + std::to_string(f.code) + ")";
  }
}

long long fileSize(const std::string& dosName) {
  DosPath p = resolveDosName(dosName, kNoLocation);
  struct stat st;
  if (::stat(p.path().c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_size);
}

}  // namespace

std::string csvField(std::string_view v) {
  bool quoted = !v.empty() && (v.front() == ' ' || v.back() == ' ');
  for (char c : v) {
    if (c == ',' || c == ';' || c == '\t' || c == '"' || c == '\r' || c == '\n') quoted = true;
  }
  if (!quoted) return std::string(v);
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string valueText(std::string_view bytes, bool keepBlanks) {
  if (!keepBlanks) {
    while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0'))
      bytes.remove_suffix(1);
  }
  return activeCodePage().toUtf8(bytes);
}

namespace {

// What the command line asks for.
struct ExportArguments {
  std::string form;  // --form: the form to write as text
  std::string dataSet;
  bool toFile = false;  // otherwise standard output
  std::string output;   // the CSV file as given
  bool keepBlanks = false;
  bool bom = false;  // the UTF-8 byte order mark first
};

// The data set open for reading, in its directory; its files are closed on
// every way out.
struct OpenSet {
  explicit OpenSet(const tools::DataSetPath& path)
      : here(path.directory),
        headerName(headerFileName(path.base)),
        dataName(dataFileName(path.base)),
        indexName(indexFileName(path.base)) {}
  WorkIn here;
  Handles handles;
  std::string headerName, dataName, indexName;
  FieldCatalog catalog;
  std::vector<int> lengths;
  DataFile data;
  DataRecord record;
  IndexFile index;
  long long records = 0;  // in the data file
  long long entries = 0;  // in the index file, the end entry included
};

// The header, data and index file, each refused with its name.
void openSet(OpenSet& set, const std::string& base) {
  // The three files opened together, never across a re-import's swap.
  DirectoryLock setLock(".", false);
  tools::requireSetLock(setLock.state(), ".");
  std::string current;
  try {
    TextFile header = TextFile::openForInput(set.headerName, kNoLocation);
    set.handles.open.push_back(header.handle);
    set.catalog.load(header, base, current, kNoLocation);
  } catch (const Failure& f) {
    if (f.code == kErrFileNotFound || f.code == kErrBadFileName) {
      throw ToolError(failureText(f, activeCodePage().toUtf8(set.headerName)));
    }
    throw ToolError("the header file " + activeCodePage().toUtf8(set.headerName) +
                    " is damaged: it names more than 41 fields or a length that is no "
                    "number from -32768 to 32767");
  }
  const FieldCatalog& catalog = set.catalog;
  if (catalog.fieldCount == 0)
    throw ToolError(activeCodePage().toUtf8(set.headerName) + " names no field");
  for (int f = 1; f <= catalog.fieldCount; ++f) {
    if (catalog.fieldLength[f] < 0) {
      throw ToolError(activeCodePage().toUtf8(set.headerName) + " gives field " +
                      std::to_string(f) + " a negative length");
    }
    set.lengths.push_back(catalog.fieldLength[f]);
  }
  try {
    set.data.open(set.dataName, catalog, set.record, kNoLocation, kNoLocation);
    set.handles.open.push_back(set.data.handle);
  } catch (const Failure& f) {
    throw ToolError(failureText(f, activeCodePage().toUtf8(set.dataName)));
  }
  try {
    set.index.open(set.indexName, catalog.fieldCount, kNoLocation);
    set.handles.open.push_back(set.index.handle);
  } catch (const Failure& f) {
    throw ToolError(failureText(f, activeCodePage().toUtf8(set.indexName)));
  }
  set.records = (fileSize(set.dataName) + set.data.recordLength - 1) / set.data.recordLength;
  const long long entryLength = indexEntryLength(catalog.fieldCount);
  set.entries = (fileSize(set.indexName) + entryLength - 1) / entryLength;
}

// Calls `row(record number)` for each live entry of the index that names a
// record of the data file; the others are problems. An index without its
// end entry ends with its file.
template <class Row>
void forEachRecord(OpenSet& set, tools::ProblemList& problems, Row&& row) {
  IndexWalk walk;
  walk.lastEntry = set.entries;
  walk.badNumber = [&](long long e) {
    const size_t at = set.index.buffer.size() - 4;
    problems.add("entry " + std::to_string(e) + ": the record number \"" +
                 activeCodePage().toUtf8(set.index.buffer.substr(at, 4)) + "\" is out of range");
  };
  forEachLiveEntry(set.index, walk, [&](const IndexEntry& entry, long long e) {
    if (entry.recordNumber <= 0) {
      problems.add("entry " + std::to_string(e) + ": record number " +
                   std::to_string(entry.recordNumber) + " names no record");
    } else if (entry.recordNumber > set.records) {
      problems.add("entry " + std::to_string(e) + ": record " + std::to_string(entry.recordNumber) +
                   " is past the end of " + activeCodePage().toUtf8(set.dataName) +
                   ", which holds " + std::to_string(set.records) +
                   (set.records == 1 ? " record" : " records"));
    } else {
      row(entry.recordNumber);
    }
    return true;
  });
}

// The CSV file to write: refused when it is a directory, is in none, or is
// a file of the data set itself.
fs::path outputPath(const std::string& given) {
  fs::path target = fs::absolute(given);
  std::error_code ec;
  if (fs::is_directory(target, ec)) throw ToolError("\"" + given + "\" is a directory");
  if (!fs::is_directory(target.parent_path(), ec)) {
    throw ToolError("the directory \"" + target.parent_path().string() + "\" does not exist");
  }
  return target;
}

// Also under a name that differs from one of the set's only in letter case,
// which the lookup of the set's files could take for it.
void refuseSetFile(const OpenSet& set, const fs::path& target, const std::string& given) {
  std::vector<std::string> inputs;
  for (const std::string& n : {set.headerName, set.dataName, set.indexName})
    inputs.push_back(resolveDosName(n, kNoLocation).path());
  if (namesOneOf(target.string(), inputs)) {
    throw ToolError("\"" + given + "\" is a file of the data set itself");
  }
}

// The CSV text, gathered and written in large pieces: to a file beside the
// target that takes its name when complete, or to standard output.
class CsvOutput {
 public:
  explicit CsvOutput(std::ostream& out) : out_(out) {}
  void toFile(const fs::path& target) {
    file_ = std::make_unique<tools::OutputFile>(target.string());
  }
  std::string& rows() { return rows_; }
  void flush(bool last) {
    if (!last && rows_.size() < (1u << 20)) return;
    if (file_) {
      file_->write(rows_);
    } else {
      out_.write(rows_.data(), static_cast<std::streamsize>(rows_.size()));
    }
    rows_.clear();
  }
  void finish() {
    flush(true);
    if (file_) {
      file_->commit();
      return;
    }
    // A refusing standard output is a failure, and no success is reported.
    out_.flush();
    if (!out_) throw ToolError("cannot write to standard output");
  }

 private:
  std::ostream& out_;
  std::unique_ptr<tools::OutputFile> file_;
  std::string rows_;  // the CSV text not yet written
};

// The header row, then a row per record the index names, in its order.
long long writeRows(OpenSet& set, const ExportArguments& arguments, CsvOutput& csv,
                    tools::Progress& progress, tools::ProblemList& problems) {
  const bool keepBlanks = arguments.keepBlanks;
  const FieldCatalog& catalog = set.catalog;
  std::string& rows = csv.rows();
  if (arguments.bom) rows += "\xEF\xBB\xBF";
  for (int f = 1; f <= catalog.fieldCount; ++f) {
    rows += f > 1 ? "," : "";
    rows += csvField(activeCodePage().toUtf8(catalog.fieldName[f]));
  }
  rows += "\r\n";
  long long written = 0;
  forEachRecord(set, problems, [&](long long n) {
    set.data.readRecord(n, set.record, kNoLocation);
    size_t before = rows.size();
    for (int f = 1; f <= catalog.fieldCount; ++f) {
      rows += f > 1 ? "," : "";
      rows += csvField(valueText(set.record.value(f), keepBlanks));
    }
    // A row of one empty value would be an empty line, which is no row.
    if (rows.size() == before) rows += "\"\"";
    rows += "\r\n";
    ++written;
    progress.update(written);
    csv.flush(false);
  });
  return written;
}

// "tabulon-export: ADDR: 25 records, 7 fields, --lengths 12,16,..."
void reportDone(std::ostream& err, const std::string& shownSet, long long written,
                const std::vector<int>& lengths) {
  std::string lengthList;
  for (int l : lengths)
    lengthList += (lengthList.empty() ? "" : ",") + std::to_string(l);
  err << kProgram << ": " << terminalSafe(shownSet) << ": " << written
      << (written == 1 ? " record, " : " records, ") << lengths.size()
      << (lengths.size() == 1 ? " field" : " fields") << ", --lengths " << lengthList << "\n";
}

// What the command line asks for. Throws tools::UsageError.
ExportArguments readArguments(const tools::CommandLine& line) {
  ExportArguments arguments;
  const std::vector<std::string>& names = line.operands;
  for (const tools::GivenOption& o : line.options) {
    if (o.name == "--form") arguments.form = o.value;
  }
  if (line.has("--form")) {
    if (arguments.form.empty()) throw tools::UsageError("--form needs a form's name");
    if (line.has("--keep-blanks")) throw tools::UsageError("--keep-blanks does not go with --form");
    if (names.size() > 1) throw tools::UsageError("--form takes a form and one text file");
    arguments.bom = line.has("--bom");
    if (!names.empty()) arguments.output = names[0];
    return arguments;
  }
  if (names.empty() || names.size() > 2) {
    throw tools::UsageError("needs a data set name and a CSV file");
  }
  arguments.keepBlanks = line.has("--keep-blanks");
  arguments.bom = line.has("--bom");
  arguments.dataSet = names[0];
  arguments.toFile = names.size() == 2 && names[1] != "-";
  if (arguments.toFile) arguments.output = names[1];
  return arguments;
}

}  // namespace

int exportMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const tools::ProgressSettings& progressSettings) {
  ExportArguments arguments;
  if (const int status = tools::readCommandLine(
          args, commandLine(), out, err,
          [&](const tools::CommandLine& line) { arguments = readArguments(line); });
      status >= 0) {
    return status;
  }
  if (!arguments.form.empty()) {
    return exportForm(arguments.form, arguments.output, arguments.bom, out, err);
  }

  tools::ProblemList problems;
  tools::Progress progress(err, kProgram, "records written", progressSettings);
  const tools::SetRepairNotes repairNotes(err, kProgram);
  try {
    const tools::DataSetPath path = tools::dataSetPath(arguments.dataSet);
    // The values and names are written from the folder's code page.
    setActiveCodePage(*path.page);
    const bool toFile = arguments.toFile;
    const fs::path target = toFile ? outputPath(arguments.output) : fs::path();
    CsvOutput csv(out);
    long long written = 0;
    std::vector<int> lengths;
    {
      OpenSet set(path);
      openSet(set, path.base);
      lengths = set.lengths;
      // First every entry is checked, so that nothing is written for a set
      // whose index names records it does not have.
      forEachRecord(set, problems, [](long long) {});
      if (problems.total > 0) throw ToolError("");
      if (toFile) {
        refuseSetFile(set, target, arguments.output);
        csv.toFile(target);
      }
      written = writeRows(set, arguments, csv, progress, problems);
    }
    csv.finish();
    progress.erase();
    reportDone(err, activeCodePage().toUtf8(path.base), written, lengths);
    return 0;
  } catch (const std::exception& e) {
    progress.erase();
    tools::reportProblems(err, kProgram, problems);
    if (problems.total > 0) {
      err << kProgram
          << ": the index names records the data file does not have; nothing "
             "written\n";
    } else {
      err << kProgram << ": " << terminalSafe(e.what()) << "\n";
    }
    return 1;
  } catch (const Failure& f) {
    progress.erase();
    err << kProgram << ": cannot read the data set (error " << f.code << ")\n";
    return 1;
  }
}

}  // namespace tabulon::exporter
