// Building a data set (header, data and index file) from a CSV file.
//
// The input is read in chunks and never held whole: an InputDecoder turns
// the file's bytes into UTF-8, a CsvParser splits that into rows, and a
// TableBuilder checks each row, converts it to code page 437 and keeps it
// compactly. Problems are collected so that one run reports all of them;
// what makes reading on pointless (a 0 byte, the 10,000th record) ends the
// run at once. writeDataSet puts the three files on disk as one set.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/tool_files.h"

namespace tabulon::import {

using ImportError = tools::ToolError;

constexpr int kMaxRecords = 9999;       // what a 4-character record number can name
constexpr int kMaxFieldLength = 32766;  // a record (the lengths' sum + 1) stays 16-bit
constexpr size_t kMaxNameLength = 255;  // the longest line a text file is read with
constexpr size_t kShownProblems = 20;   // problems reported one by one

// One row of the CSV file: the line it starts on (from 1) and its values as
// written (UTF-8, quoting removed).
struct CsvRow {
  long long line = 0;
  std::vector<std::string> values;
  size_t valueCount = 0;       // values in the row, also those not kept
  std::vector<bool> overlong;  // per kept value: bytes were dropped
};

// Problems found in the file, each with its place; the first
// kShownProblems are kept word for word, the rest only counted.
struct ProblemList {
  std::vector<std::string> shown;
  long long total = 0;
  bool invalidUtf8 = false;  // hints at the end of the report
  bool notInCodePage = false;
  bool lineBreak = false;
  void add(std::string message);
};
// "program: problem" for each one shown, then how many more there were.
void reportProblems(std::ostream& err, std::string_view program, const ProblemList& problems);

// RFC 4180 text fed in pieces of any size. The separator (comma, semicolon
// or tab) is the most frequent of the three outside quotes in the header
// row. CR LF, LF or CR line ends; a byte order mark skipped; empty lines
// are no rows. A 0 byte ends the input as no text; a value is kept only up
// to `maxValueBytes`, and at most `maxValues` values of a row are kept.
class CsvParser {
 public:
  using RowSink = std::function<void(CsvRow&)>;
  CsvParser(RowSink sink, ProblemList& problems);
  void feed(std::string_view utf8);
  void finish();
  char separator() const { return separator_; }
  long long line() const { return line_; }

  size_t maxValueBytes = 4 * static_cast<size_t>(kMaxFieldLength) + 4;
  size_t maxValues = 64;

 private:
  void detect();
  void parse(std::string_view text, bool atEnd);
  void keep(char c);
  bool endsValue(char c);
  void endValue();
  void endRow();
  RowSink sink_;
  ProblemList& problems_;
  std::string pending_;  // input held back until the separator is known
  bool detected_ = false;
  char separator_ = ',';
  enum class State { RowStart, ValueStart, Unquoted, Quoted, QuoteInQuoted, AfterQuote };
  State state_ = State::RowStart;
  long long line_ = 1;
  bool prevCr_ = false;
  CsvRow row_;
  std::string value_;
  bool valueOverlong_ = false;
  bool rowHasProblem_ = false;
};

// The whole text at once (tests and small inputs): the rows and the
// separator; the first problem is thrown.
struct CsvText {
  char separator = ',';
  std::vector<CsvRow> rows;  // the header row first
};
CsvText parseCsv(std::string_view text);

// The input's encoding to UTF-8. "UTF-8" passes the bytes through; any
// other name is given to iconv. Without a name, a UTF-16 byte order mark
// selects UTF-16 and anything else is taken as UTF-8.
class InputDecoder {
 public:
  explicit InputDecoder(std::string encoding);  // empty: UTF-8 or UTF-16 by its mark
  ~InputDecoder();
  InputDecoder(const InputDecoder&) = delete;
  InputDecoder& operator=(const InputDecoder&) = delete;
  // Appends the UTF-8 of `bytes` to `out`. A sequence cut by the chunk's end
  // is kept for the next call; bytes that are no text of the encoding throw
  // (the message is completed with the line by the caller).
  void decode(std::string_view bytes, std::string& out, bool atEnd);
  const std::string& name() const { return name_; }

 private:
  void open(const std::string& name);
  std::string name_;
  bool byMark_ = false;    // no name given: UTF-16 only by its mark
  bool needMark_ = false;  // UTF-16: the mark says which byte order
  void* cd_ = nullptr;     // iconv_t; none for UTF-8
  std::string carry_;
};

struct ConvertOptions {
  bool replace = false;    // transliterate what code page 437 lacks, else "?"
  bool joinLines = false;  // a line break becomes one blank
};

// UTF-8 to code page 437. On failure, `problem` says why ("holds a line
// break", ...), `character` is the place (from 1) of the character, and
// `bytes` is undefined. `replaced`: --replace changed the value.
struct Cp437Text {
  std::string bytes;
  std::string problem;
  size_t character = 0;
  bool replaced = false;
};
Cp437Text toCp437(std::string_view utf8, const ConvertOptions& options = {});

struct ImportOptions {
  std::vector<int> lengths;  // empty: each field as long as its longest value
  bool cut = false;          // cut over-long values instead of refusing them
  bool force = false;        // replace an existing data set
  std::string encoding;      // --from; empty: UTF-8 (or UTF-16 by its mark)
  ConvertOptions convert;
  std::vector<std::string> sortFields;  // --sort, as given
};

// The checked data set: names and values in code page 437, the values of
// all records one after another.
struct DataSetTable {
  std::vector<std::string> names;
  std::vector<std::string> shownNames;  // as written, for messages
  std::vector<int> lengths;
  std::string values;
  std::vector<size_t> valueEnds;  // one per value, record by record
  std::vector<int> order;         // the index: record numbers from 1
  long long cutValues = 0;
  std::string firstCut;  // where the first cut happened, for the warning
  long long replacedValues = 0;
  std::vector<std::string> firstReplaced;

  size_t fieldCount() const { return names.size(); }
  size_t recordCount() const { return names.empty() ? 0 : valueEnds.size() / names.size(); }
  std::string_view value(size_t record, size_t field) const;
};

// Checks the rows as they come and builds the table.
class TableBuilder {
 public:
  TableBuilder(const ImportOptions& options, ProblemList& problems);
  void addRow(CsvRow& row);
  // After the last row: the lengths and the index order. Refuses what
  // makes the whole set impossible.
  DataSetTable finish();
  long long records() const { return records_; }
  size_t fieldCount() const { return table_.names.size(); }

 private:
  void addHeader(CsvRow& row);
  std::string where(long long line, size_t field) const;
  const ImportOptions& options_;
  ProblemList& problems_;
  DataSetTable table_;
  std::vector<int> longest_;
  long long records_ = 0;
  bool haveHeader_ = false;
};

// The files' bytes. The data file is appended record by record so that a
// large set need not be held twice.
std::string headerBytes(const DataSetTable& table);
void appendRecord(std::string& out, const DataSetTable& table, size_t record);
std::string indexBytes(const std::vector<int>& order, size_t fieldCount);

// "--lengths 10,5,2" into its numbers.
std::vector<int> parseLengths(std::string_view list);

// The index order of --sort: field names (blanks and case ignored) or
// numbers, text fields in the order a person sorts names, numeric (#)
// fields by value, ties in file order.
std::vector<int> sortOrder(const DataSetTable& table, const std::vector<std::string>& fields);
// The key a text value sorts by: leading and trailing blanks dropped, runs
// of blanks as one, letters without case and accents (ß as ss).
std::string textSortKey(std::string_view cp437);

// A data set's place on disk: the directory and the upper-case base name.
struct DataSetPath {
  std::filesystem::path directory;
  std::string base;
};
// "NAME", "dir/NAME" or "B:NAME" (a drive mapped by TABULON_DRIVE_B). The
// base name is a DOS name of 1 to 8 characters; UTF-8 letters are taken as
// their code page 437 bytes, as the program's typed names are.
DataSetPath dataSetPath(std::string_view argument);
// The existing files of the set, found without regard to letter case.
std::vector<std::string> existingFiles(const DataSetPath& path);

// Writes BASE.HDR, BASE.DTA and BASE.INX beside temporary names and moves
// them into place only when all three are complete; nothing is left behind
// on failure. An existing set is refused unless `force`, and then replaced
// as a whole or not at all.
void writeDataSet(const DataSetPath& path, const DataSetTable& table, bool force);

// The whole command: arguments without the program name. Returns the exit
// status: 0 done, 1 refused, 2 wrong usage.
int importMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const tools::ProgressSettings& progress = {});

}  // namespace tabulon::import
