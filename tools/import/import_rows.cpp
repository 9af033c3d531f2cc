/*
 * Turns the parser's rows into a DataSetTable: the first row becomes the header, and each later
 * one is checked, converted and appended to one long string, with the end of each value kept in
 * valueEnds. That packing holds only if every record adds exactly one end per field, so a refused
 * value or row is stored as empty. Most refusals go into the shared ProblemList so that reading
 * can go on; a few throw. finish settles lengths, sum and order, which need all rows, and gives
 * the table away, so it is called once and last.
 */
#include "tools/import/import_rows.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"
#include "datafiles/field_catalog.h"
#include "tools/import/decimal_comma.h"
#include "tools/import/import_text.h"
#include "tools/import/sort_keys.h"

namespace tabulon::import {

namespace {

constexpr size_t kShownReplacements = 5;

}  // namespace

// Record and field count from 0. The view points into the table's own strings, so it must not be
// used after the table is changed or destroyed.
std::string_view DataSetTable::value(size_t record, size_t field) const {
  const size_t csvFields = csvFieldCount();
  // Fields added later lie behind the CSV's own, each with its own string and one end per record.
  if (field >= csvFields) {
    const AddedField& a = added[field - csvFields];
    size_t start = record == 0 ? 0 : a.ends[record - 1];
    return std::string_view(a.values).substr(start, a.ends[record] - start);
  }
  // Values lie record by record, and each starts where the one before it ends. With 3 fields,
  // field 1 of record 2 is k = 7 and runs from valueEnds[6] to valueEnds[7].
  size_t k = record * csvFields + field;
  size_t start = k == 0 ? 0 : valueEnds[k - 1];
  return std::string_view(values).substr(start, valueEnds[k] - start);
}

TableBuilder::TableBuilder(const ImportOptions& options, ProblemList& problems)
    : options_(options), problems_(problems) {
  table_.page = options.page;
}

// `field` counts from 0 and its header name must already be stored. The name is shown as written
// in the file, not in the bytes of the code page.
std::string TableBuilder::where(long long line, size_t field) const {
  return at(line, field) + " (" + table_.shownNames[field] + ")";
}

namespace {

// Sets the flags behind the hints at the end of the run. Two of them are recognized by the wording
// of the problem, so a change to that text must be made here too or the hint is lost.
void noteProblem(ProblemList& problems, const CodePageText& t) {
  if (t.problem.rfind("is not valid UTF-8", 0) == 0) problems.invalidUtf8 = true;
  if (lacksCharacter(t)) problems.notInCodePage = true;
  if (t.problem == "holds a line break") problems.lineBreak = true;
}

}  // namespace

void TableBuilder::addHeader(CsvRow& header) {
  haveHeader_ = true;
  headerLine_ = header.line;
  const size_t fields = header.valueCount;
  // A header row that ends in a separator names no field after it, as
  // spreadsheets write it; such fields are left out when they stay empty.
  size_t named = fields;
  // The header NAME,CITY,, has 4 fields and ends with named = 2. A gap further left, as in
  // NAME,,CITY, does not shorten it and is refused below.
  while (named > 0 && trimSpaces(header.values[named - 1]).empty())
    --named;
  // When no field at all has a name, none counts as a leftover separator, and each is refused as
  // unnamed.
  firstUnnamed_ = named == 0 ? fields : named;
  if (firstUnnamed_ > static_cast<size_t>(kMaxFields)) {
    throw ImportError("line " + std::to_string(header.line) + ": " + std::to_string(fields) +
                      " fields; a data set has at most " + std::to_string(kMaxFields));
  }
  // A list may count the trailing unnamed fields or leave them out: for NAME,CITY,, both 4 and 2
  // lengths are accepted.
  if (!options_.lengths.empty() && options_.lengths.size() != fields &&
      options_.lengths.size() != firstUnnamed_) {
    throw ImportError("--lengths gives " + std::to_string(options_.lengths.size()) +
                      " lengths, but the header row names " + std::to_string(fields) + " fields");
  }
  for (size_t f = 0; f < fields; ++f) {
    std::string_view written = trimSpaces(header.values[f]);
    CodePageText name = toCodePage(*options_.page, written, options_.convert);
    // Every field gets its entry here and in `names`, even when its name is refused, so that the
    // indexes agree while the rows are still checked.
    table_.shownNames.emplace_back(written);
    if (!name.problem.empty()) {
      noteProblem(problems_, name);
      problems_.add(at(header.line, f) + ", character " + std::to_string(name.character) +
                    ": the field name " + name.problem);
      name.bytes.clear();
    } else if (name.bytes.empty()) {
      // A trailing unnamed field is refused only once a row has a value there.
      if (f < firstUnnamed_) problems_.add(at(header.line, f) + ": the field has no name");
    } else if (name.bytes.size() > kMaxNameLength) {
      problems_.add(at(header.line, f) + ": the field name is longer than 255 characters");
    }
    CommaColumn column;
    column.numeric = !name.bytes.empty() && name.bytes.back() == '#';
    commaColumns_.push_back(column);
    table_.names.push_back(std::move(name.bytes));
  }
  // From 1, not 0, so that a field without any value still gets a length of 1.
  longest_.assign(fields, 1);
  // In fixed_ a 0 means that no length is set and the longest value decides. Lengths 10,5 for four
  // fields become 10,5,0,0.
  fixed_ = options_.lengths;
  if (!fixed_.empty()) {
    fixed_.resize(fields, 0);  // the lengths left out the unnamed fields
  } else {
    fixed_.assign(fields, 0);
    for (size_t f = 0; f < fields; ++f) {
      for (const auto& [name, length] : options_.keptLengths) {
        if (name == table_.names[f]) fixed_[f] = length;
      }
    }
  }
}

void TableBuilder::addRow(CsvRow& row) {
  if (!haveHeader_) {
    addHeader(row);
    return;
  }
  // A refused row counts as a record too. Record 9999 is still taken; the next one ends the run.
  if (++records_ > kMaxRecords) {
    throw ImportError("line " + std::to_string(row.line) + ": more than " +
                      std::to_string(kMaxRecords) + " records; an index can number at most " +
                      std::to_string(kMaxRecords));
  }
  table_.lines.push_back(row.line);
  const size_t fields = table_.names.size();
  // Repeating the current end gives a value of length 0 without touching the text.
  auto pushEmpty = [&](size_t count) {
    for (size_t k = 0; k < count; ++k)
      table_.valueEnds.push_back(table_.values.size());
  };
  if (row.valueCount > fields) {
    problems_.add("line " + std::to_string(row.line) + ": " + std::to_string(row.valueCount) +
                  " values, but the header row names " + std::to_string(fields) + " fields");
    pushEmpty(fields);
    return;
  }
  for (size_t f = 0; f < row.values.size(); ++f) {
    const std::string_view written = row.values[f];
    // Done once, at the first value under an unnamed field; even a single blank counts. From then
    // on finish keeps these fields, and the problems added here refuse the file.
    if (f >= firstUnnamed_ && !written.empty() && !unnamedHaveValues_) {
      // Then the unnamed fields are refused, as any unnamed field is.
      unnamedHaveValues_ = true;
      for (size_t u = firstUnnamed_; u < fields; ++u)
        problems_.add(at(headerLine_, u) + ": the field has no name");
      problems_.unnamedValue = at(row.line, f);
    }
    CodePageText value;
    CommaColumn& column = commaColumns_[f];
    const bool number = column.numeric && !row.overlong[f] && !trimSpaces(written).empty();
    DecimalCommaNumber read;
    // Without --decimal-comma, values are read this way only to detect such a column, and no
    // longer once one of them has turned out to be something else.
    if (number && (options_.decimalComma || !column.other)) read = readDecimalComma(written);
    if (number && options_.decimalComma && read.number) {
      value.bytes = std::move(read.withPoint);
    } else {
      value = toCodePage(*options_.page, written, options_.convert);
      if (number && options_.decimalComma && value.problem.empty()) {
        value.problem = "is no number written with a decimal comma (such as 1.234,56 or -5,00)";
        value.character = read.character;
      }
    }
    // Collects evidence for finish: a single value that is no number, such as "n/a", clears the
    // column of suspicion; otherwise the first value with a comma is kept as the example.
    if (number && !options_.decimalComma && !column.other) {
      if (!read.number) {
        column.other = true;
      } else if (read.hasComma && column.line == 0) {
        column.line = row.line;
        column.value = shortValue(written);
      }
    }
    if (!value.problem.empty()) {
      noteProblem(problems_, value);
      problems_.add(where(row.line, f) + ", character " + std::to_string(value.character) +
                    ": the value " + value.problem);
      pushEmpty(1);
      continue;
    }
    const bool given = fixed_[f] > 0;
    // Measured after conversion, in bytes of the code page. With --cut and a length of 5,
    // "Hamburg" is stored as "Hambu".
    if (given && value.bytes.size() > static_cast<size_t>(fixed_[f])) {
      if (!options_.cut) {
        problems_.add(where(row.line, f) + ": the value has " +
                      (row.overlong[f] ? "more than " + std::to_string(value.bytes.size())
                                       : std::to_string(value.bytes.size())) +
                      " characters, more than the field's length of " + std::to_string(fixed_[f]) +
                      " (--cut cuts such values)");
        pushEmpty(1);
        continue;
      }
      if (table_.cutValues++ == 0) table_.firstCut = where(row.line, f);
      value.bytes.resize(static_cast<size_t>(fixed_[f]));
    } else if (row.overlong[f] || value.bytes.size() > static_cast<size_t>(kMaxFieldLength)) {
      problems_.add(where(row.line, f) + ": the value has more than " +
                    std::to_string(kMaxFieldLength) + " characters; a field holds at most " +
                    std::to_string(kMaxFieldLength));
      pushEmpty(1);
      continue;
    }
    // The counter goes up for each replaced value that gets this far, but only the first five are
    // described. Refused values have left the loop before.
    if (value.replaced && table_.replacedValues++ < static_cast<long long>(kShownReplacements)) {
      table_.firstReplaced.push_back(where(row.line, f) + ": " + shortValue(row.values[f]) +
                                     " became " + shortValue(options_.page->toUtf8(value.bytes)));
    }
    longest_[f] = std::max(longest_[f], static_cast<int>(value.bytes.size()));
    table_.values += value.bytes;
    table_.valueEnds.push_back(table_.values.size());
  }
  // A short row is no problem: with 3 fields and 1 value, the other two are stored as empty.
  pushEmpty(fields - row.values.size());
}

DataSetTable TableBuilder::finish() {
  if (!haveHeader_) throw ImportError("the file has no header row");
  for (size_t f = 0; f < commaColumns_.size(); ++f) {
    const CommaColumn& column = commaColumns_[f];
    if (column.numeric && !column.other && column.line > 0) {
      problems_.add("field " + std::to_string(f + 1) + " (" + table_.shownNames[f] +
                    "): the values are written with a decimal comma (such as " + column.value +
                    " at line " + std::to_string(column.line) +
                    "), which a numeric field reads wrongly");
      problems_.decimalComma = true;
    }
  }
  // Before the lengths are worked out, so that dropped fields add nothing to the sum.
  if (firstUnnamed_ < table_.names.size() && !unnamedHaveValues_) dropUnnamedFields();
  table_.lengths = longest_;
  for (size_t f = 0; f < fixed_.size(); ++f) {
    if (fixed_[f] > 0) table_.lengths[f] = fixed_[f];
  }
  long long total = 0;
  for (int length : table_.lengths)
    total += length;
  // A sum of 32766 passes and 32767 is refused. It is listed as a problem, not thrown, so that it
  // appears along with the others.
  if (total > kMaxFieldLength) {
    problems_.add("the field lengths add up to " + std::to_string(total) +
                  "; a record holds at most 32766 characters (its length, the sum + 1, is a "
                  "16-bit number)");
  }
  table_.order.resize(table_.recordCount());
  // The order holds record numbers from 1, at first as in the file. Sorting is skipped when there
  // are problems, since nothing will be written then.
  for (size_t r = 0; r < table_.order.size(); ++r)
    table_.order[r] = static_cast<int>(r + 1);
  if (!options_.sortFields.empty() && problems_.total == 0) {
    table_.order = sortOrder(table_, options_.sortFields);
  }
  return std::move(table_);
}

void TableBuilder::dropUnnamedFields() {
  const size_t fields = table_.names.size();
  for (size_t f = firstUnnamed_; f < fields; ++f)
    table_.droppedFields.push_back(f + 1);
  // The values are empty: only their ends go.
  size_t kept = 0;
  // k % fields is the column. With 4 fields of which 2 stay, the ends 0, 1, 4 and 5 are kept.
  // `kept` never passes k, so the list can be packed in place, and the next value still starts at
  // the right offset because the ones dropped have no length.
  for (size_t k = 0; k < table_.valueEnds.size(); ++k) {
    if (k % fields < firstUnnamed_) table_.valueEnds[kept++] = table_.valueEnds[k];
  }
  table_.valueEnds.resize(kept);
  // Everything kept per field shrinks together, as finish goes through these lists by the same
  // index.
  table_.names.resize(firstUnnamed_);
  table_.shownNames.resize(firstUnnamed_);
  longest_.resize(firstUnnamed_);
  fixed_.resize(firstUnnamed_);
  commaColumns_.resize(firstUnnamed_);
}

std::vector<int> parseLengths(std::string_view list) {
  std::vector<int> lengths;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    std::string_view item =
        trimSpaces(list.substr(start, comma == std::string_view::npos ? comma : comma - start));
    // At most 5 digits, so that stoi can't overflow. Anything else becomes 0 and fails the range
    // test, including the empty item in "10,,5" or after a last comma.
    bool digits = !item.empty() && item.size() <= 5 &&
                  std::all_of(item.begin(), item.end(),
                              [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    int value = digits ? std::stoi(std::string(item)) : 0;
    if (value < 1 || value > kMaxFieldLength) {
      throw ImportError("--lengths: " + quote(item) + " is no length from 1 to 32766");
    }
    lengths.push_back(value);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return lengths;
}

}  // namespace tabulon::import
