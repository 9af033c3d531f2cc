// Building a data set (header, data and index file) from a CSV file.
//
// The steps are separate so that each can be checked on its own: parseCsv
// splits the text into rows, buildTable checks and converts the values to
// code page 437 and fixes the field lengths, the *Bytes functions lay out the
// three files, and writeDataSet puts them on disk as one set.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::import {

// A refusal: the message names what is wrong and where.
struct ImportError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr int kMaxRecords = 9999;       // what a 4-character record number can name
constexpr int kMaxFieldLength = 32766;  // a record (the lengths' sum + 1) stays 16-bit
constexpr size_t kMaxNameLength = 255;  // the longest line a text file is read with

// One row of the CSV file: the line it starts on (from 1) and its values as
// written (UTF-8, quoting removed).
struct CsvRow {
  long long line = 0;
  std::vector<std::string> values;
};

struct CsvText {
  char separator = ',';
  std::vector<CsvRow> rows;  // the header row first
};

// RFC 4180 text with the separator (comma, semicolon or tab) taken from the
// header row; CR LF, LF or CR line ends; a UTF-8 byte order mark skipped.
// Empty lines are no rows. Refuses unclosed quotes and text after a closing
// quote.
CsvText parseCsv(std::string_view text);

// UTF-8 to code page 437. On failure, `problem` says why ("holds a line
// break", ...) and `bytes` is undefined.
struct Cp437Text {
  std::string bytes;
  std::string problem;
};
Cp437Text toCp437(std::string_view utf8);

struct ImportOptions {
  std::vector<int> lengths;  // empty: each field as long as its longest value
  bool cut = false;          // cut over-long values instead of refusing them
  bool force = false;        // replace an existing data set
};

// The checked data set: names and values in code page 437.
struct DataSetTable {
  std::vector<std::string> names;
  std::vector<int> lengths;
  std::vector<std::vector<std::string>> records;  // each exactly names.size() values
  long long cutValues = 0;
  std::string firstCut;  // where the first cut happened, for the warning
};
DataSetTable buildTable(const CsvText& csv, const ImportOptions& options);

// The files' bytes. The data file is appended record by record so that a
// large set need not be held twice.
std::string headerBytes(const DataSetTable& table);
void appendRecord(std::string& out, const std::vector<std::string>& values,
                  const std::vector<int>& lengths);
std::string indexBytes(size_t recordCount, size_t fieldCount);

// "--lengths 10,5,2" into its numbers.
std::vector<int> parseLengths(std::string_view list);

// A data set's place on disk: the directory and the upper-case base name.
struct DataSetPath {
  std::filesystem::path directory;
  std::string base;
};
// Refuses a base name that is no DOS name of 1 to 8 characters.
DataSetPath dataSetPath(std::string_view argument);
// The existing files of the set, found without regard to letter case.
std::vector<std::string> existingFiles(const DataSetPath& path);

// Writes BASE.HDR, BASE.DTA and BASE.INX beside temporary names and moves
// them into place only when all three are complete; nothing is left behind
// on failure. An existing set is refused unless `force`.
void writeDataSet(const DataSetPath& path, const DataSetTable& table, bool force);

// The whole command: arguments without the program name. Returns the exit
// status: 0 done, 1 refused, 2 wrong usage.
int importMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Tool only: removes the temporary files of a write that a signal ends.
void removeTemporariesOnSignal();

}  // namespace tabulon::import
