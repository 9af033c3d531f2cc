#include "tools/export/csv_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>

#include "common/failure.h"
#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "datafiles/text_file.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "tools/common/command_line.h"
#include "tools/import/data_set_path.h"
#include "tools/import/problem_list.h"

namespace tabulon::exporter {

namespace {

namespace fs = std::filesystem;
using tools::terminalSafe;
using tools::ToolError;

constexpr std::string_view kProgram = "tabulon-export";
constexpr int kNoLocation = 0;  // the program's location numbers mean nothing here

constexpr std::string_view kUsage =
    "Usage: tabulon-export [--keep-blanks] DATASET [CSVFILE|-]\n"
    "Writes the data set DATASET (DATASET.HDR, .DTA and .INX) as a UTF-8 CSV file:\n"
    "a header row of the field names, then one row per record of the index, in\n"
    "its order; deleted entries are left out. Without CSVFILE, or with -, the\n"
    "CSV goes to standard output.\n"
    "\n"
    "  --keep-blanks  keep the blanks that fill each value to its field's length\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "DATASET may have a directory or a drive letter (TABULON_DRIVE_<letter>) in\n"
    "front. The field lengths are reported on standard error as the --lengths\n"
    "option of tabulon-import that builds the same layout again. Exit status:\n"
    "0 done, 1 refused, 2 wrong usage.\n";

// The data set's directory is the current one while its files are read,
// since the program's readers take DOS names.
class WorkIn {
 public:
  explicit WorkIn(const fs::path& directory) {
    old_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (old_ < 0 || ::chdir(directory.c_str()) != 0) {
      int err = errno;
      if (old_ >= 0) ::close(old_);
      old_ = -1;
      throw ToolError(tools::systemError("cannot enter", directory.string(), err));
    }
  }
  ~WorkIn() {
    if (old_ >= 0) {
      if (::fchdir(old_) != 0) {
        // Nothing sensible is left to do; the command ends next.
      }
      ::close(old_);
    }
  }
  WorkIn(const WorkIn&) = delete;
  WorkIn& operator=(const WorkIn&) = delete;

 private:
  int old_ = -1;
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

std::string valueText(std::string_view cp437, bool keepBlanks) {
  if (!keepBlanks) {
    while (!cp437.empty() && (cp437.back() == ' ' || cp437.back() == '\0'))
      cp437.remove_suffix(1);
  }
  return cp437Text(cp437);
}

int exportMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const tools::ProgressSettings& progressSettings) {
  auto usageError = [&](const std::string& message) {
    err << tools::usageErrorText(kProgram, terminalSafe(message));
    return 2;
  };
  static constexpr tools::OptionSpec kOptions[] = {{.name = "--keep-blanks"}};
  tools::CommandLine line;
  try {
    line = tools::parseCommandLine(args, kOptions);
  } catch (const tools::UsageError& e) {
    return usageError(e.what());
  }
  if (line.help) {
    out << kUsage;
    return 0;
  }
  if (line.version) {
    out << tools::versionText(kProgram);
    return 0;
  }
  const bool keepBlanks = line.has("--keep-blanks");
  const std::vector<std::string>& names = line.operands;
  if (names.empty() || names.size() > 2) return usageError("needs a data set name and a CSV file");
  const bool toStdout = names.size() == 1 || names[1] == "-";

  import::ProblemList problems;
  tools::Progress progress(err, kProgram, "records written", progressSettings);
  try {
    import::DataSetPath set = import::dataSetPath(names[0]);
    const std::string shownSet = cp437Text(set.base);
    fs::path target;
    if (!toStdout) {
      target = fs::absolute(names[1]);
      std::error_code ec;
      if (fs::is_directory(target, ec)) {
        throw ToolError("\"" + names[1] + "\" is a directory");
      }
      if (!fs::is_directory(target.parent_path(), ec)) {
        throw ToolError("the directory \"" + target.parent_path().string() + "\" does not exist");
      }
    }

    std::unique_ptr<tools::TempFile> file;
    std::string rows;  // the CSV text not yet written
    auto emit = [&](bool last) {
      if (!last && rows.size() < (1u << 20)) return;
      if (file) {
        file->write(rows);
      } else {
        out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
      }
      rows.clear();
    };
    long long written = 0;
    std::vector<int> lengths;
    {
      WorkIn here(set.directory);
      Handles handles;
      const std::string headerName = headerFileName(set.base);
      const std::string dataName = dataFileName(set.base);
      const std::string indexName = indexFileName(set.base);
      FieldCatalog catalog;
      std::string current;
      try {
        TextFile header = TextFile::openForInput(headerName, kNoLocation);
        handles.open.push_back(header.handle);
        catalog.load(header, set.base, current, kNoLocation);
      } catch (const Failure& f) {
        if (f.code == kErrFileNotFound || f.code == kErrBadFileName) {
          throw ToolError(failureText(f, cp437Text(headerName)));
        }
        throw ToolError("the header file " + cp437Text(headerName) +
                        " is damaged: it names more than 41 fields or a length that is no "
                        "number from -32768 to 32767");
      }
      if (catalog.fieldCount == 0) throw ToolError(cp437Text(headerName) + " names no field");
      for (int f = 1; f <= catalog.fieldCount; ++f) {
        if (catalog.fieldLength[f] < 0) {
          throw ToolError(cp437Text(headerName) + " gives field " + std::to_string(f) +
                          " a negative length");
        }
        lengths.push_back(catalog.fieldLength[f]);
      }
      DataFile data;
      DataRecord record;
      IndexFile index;
      try {
        data.open(dataName, catalog, record, kNoLocation, kNoLocation);
        handles.open.push_back(data.handle);
      } catch (const Failure& f) {
        throw ToolError(failureText(f, cp437Text(dataName)));
      }
      try {
        index.open(indexName, catalog.fieldCount, kNoLocation);
        handles.open.push_back(index.handle);
      } catch (const Failure& f) {
        throw ToolError(failureText(f, cp437Text(indexName)));
      }
      const long long records = (fileSize(dataName) + data.recordLength - 1) / data.recordLength;
      const long long entryLength = indexEntryLength(catalog.fieldCount);
      const long long entries = (fileSize(indexName) + entryLength - 1) / entryLength;

      // The entry's record number, or 0 for an entry that names none; bad
      // numbers are problems.
      auto recordOf = [&](long long e) -> long long {
        IndexEntry entry;
        try {
          entry = index.readEntry(e, kNoLocation);
        } catch (const Failure&) {
          std::string number = index.buffer.substr(static_cast<size_t>(entryLength - 4), 4);
          problems.add("entry " + std::to_string(e) + ": the record number \"" + cp437Text(number) +
                       "\" is out of range");
          return 0;
        }
        if (entry.mark == '/') return 0;
        if (entry.recordNumber <= 0) {
          problems.add("entry " + std::to_string(e) + ": record number " +
                       std::to_string(entry.recordNumber) + " names no record");
          return 0;
        }
        if (entry.recordNumber > records) {
          problems.add("entry " + std::to_string(e) + ": record " +
                       std::to_string(entry.recordNumber) + " is past the end of " +
                       cp437Text(dataName) + ", which holds " + std::to_string(records) +
                       (records == 1 ? " record" : " records"));
          return 0;
        }
        return entry.recordNumber;
      };
      auto isEnd = [&](long long e) {
        if (e > entries) return true;  // an index without its end entry ends here
        index.readEntry(e, kNoLocation);
        return index.buffer[0] == '\\';
      };

      // First every entry is checked, so that nothing is written for a set
      // whose index names records it does not have.
      for (long long e = 1;; ++e) {
        try {
          if (isEnd(e)) break;
        } catch (const Failure&) {
        }
        recordOf(e);
      }
      if (problems.total > 0) throw ToolError("");

      if (!toStdout) {
        struct stat a, b;
        for (const std::string& n : {headerName, dataName, indexName}) {
          DosPath p = resolveDosName(n, kNoLocation);
          if (::stat(p.path().c_str(), &a) == 0 && ::stat(target.c_str(), &b) == 0 &&
              a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
            throw ToolError("\"" + names[1] + "\" is a file of the data set itself");
          }
        }
        file = std::make_unique<tools::TempFile>(target.parent_path(), target.filename().string());
      }
      for (int f = 1; f <= catalog.fieldCount; ++f) {
        rows += f > 1 ? "," : "";
        rows += csvField(cp437Text(catalog.fieldName[f]));
      }
      rows += "\r\n";
      for (long long e = 1;; ++e) {
        bool end = false;
        try {
          end = isEnd(e);
        } catch (const Failure&) {
        }
        if (end) break;
        long long n = recordOf(e);
        if (n == 0) continue;
        data.readRecord(n, record, kNoLocation);
        size_t before = rows.size();
        for (int f = 1; f <= catalog.fieldCount; ++f) {
          rows += f > 1 ? "," : "";
          rows += csvField(valueText(record.value(f), keepBlanks));
        }
        // A row of one empty value would be an empty line, which is no row.
        if (rows.size() == before) rows += "\"\"";
        rows += "\r\n";
        ++written;
        progress.update(written);
        emit(false);
      }
    }
    emit(true);
    if (file) {
      file->finish();
      file->commit(target);
      tools::syncDirectory(target.parent_path());
    }
    progress.erase();
    std::string lengthList;
    for (int l : lengths)
      lengthList += (lengthList.empty() ? "" : ",") + std::to_string(l);
    err << kProgram << ": " << terminalSafe(shownSet) << ": " << written
        << (written == 1 ? " record, " : " records, ") << lengths.size()
        << (lengths.size() == 1 ? " field" : " fields") << ", --lengths " << lengthList << "\n";
    return 0;
  } catch (const std::exception& e) {
    progress.erase();
    import::reportProblems(err, kProgram, problems);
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
