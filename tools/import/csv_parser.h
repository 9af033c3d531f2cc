// The CSV text, fed in pieces as it is read, split into rows.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/import/import_limits.h"

namespace tabulon::import {

// One row of the CSV file: the line it starts on (from 1) and its values as
// written (UTF-8, quoting removed).
struct CsvRow {
  long long line = 0;
  std::vector<std::string> values;
  size_t valueCount = 0;       // values in the row, also those not kept
  std::vector<bool> overlong;  // per kept value: bytes were dropped
};

// Problems found in the file, each with its place; the first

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

}  // namespace tabulon::import
