// The rows of the CSV file checked as they come, converted to the folder's
// code page and kept compactly as the data set's table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/import/code_page_conversion.h"
#include "tools/import/csv_parser.h"
#include "tools/import/import_limits.h"

namespace tabulon::import {

struct ImportOptions {
  std::vector<int> lengths;  // empty: each field as long as its longest value
  bool cut = false;          // cut over-long values instead of refusing them
  bool force = false;        // replace an existing data set
  std::string encoding;      // --from; empty: UTF-8 (or UTF-16 by its mark)
  ConvertOptions convert;
  const CodePage* page = &codePage437();  // the folder's
  std::vector<std::string> sortFields;    // --sort, as given
  // --decimal-comma: the values of numeric fields are written with a
  // decimal comma and stored with a point.
  bool decimalComma = false;
  // --keep-lengths: the fields of the data set being replaced, by name (the
  // code page's bytes) and length. A field of the same name keeps its length; a new
  // one is as long as its longest value.
  std::vector<std::pair<std::string, int>> keptLengths;
};

// The checked data set: names and values in the code page, the values of
// all records one after another.
struct DataSetTable {
  const CodePage* page = &codePage437();
  std::vector<std::string> names;
  std::vector<std::string> shownNames;  // as written, for messages
  std::vector<int> lengths;
  std::string values;
  std::vector<size_t> valueEnds;  // one per value, record by record
  std::vector<int> order;         // the index: record numbers from 1
  std::vector<long long> lines;   // per record: the CSV line it starts on
  long long cutValues = 0;
  std::string firstCut;  // where the first cut happened, for the warning
  long long replacedValues = 0;
  std::vector<std::string> firstReplaced;
  // The empty unnamed fields a trailing separator of the header row made,
  // left out (numbers from 1).
  std::vector<size_t> droppedFields;

  // Fields added after the CSV's (computed fields), each one's values one
  // after another; `names` and `lengths` hold them too.
  struct AddedField {
    std::string values;
    std::vector<uint32_t> ends;  // one per record
  };
  std::vector<AddedField> added;

  size_t fieldCount() const { return names.size(); }
  size_t csvFieldCount() const { return names.size() - added.size(); }
  size_t recordCount() const {
    return csvFieldCount() == 0 ? 0 : valueEnds.size() / csvFieldCount();
  }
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
  void dropUnnamedFields();
  std::string where(long long line, size_t field) const;
  const ImportOptions& options_;
  ProblemList& problems_;
  DataSetTable table_;
  std::vector<int> longest_;
  std::vector<int> fixed_;  // per field: the given length, or 0
  // Per numeric field, unless --decimal-comma: whether every value so far
  // is a decimal-comma number, and the first one with a comma.
  struct CommaColumn {
    bool numeric = false;
    bool other = false;
    long long line = 0;
    std::string value;
  };
  std::vector<CommaColumn> commaColumns_;
  // The unnamed fields after the last named one, from `firstUnnamed_`:
  // left out at the end when no row has a value in them.
  size_t firstUnnamed_ = 0;
  bool unnamedHaveValues_ = false;
  long long records_ = 0;
  bool haveHeader_ = false;
  long long headerLine_ = 0;
};

// "--lengths 10,5,2" into its numbers.
std::vector<int> parseLengths(std::string_view list);

}  // namespace tabulon::import
