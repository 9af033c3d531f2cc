/*
 * Reads a file of NAME = FORMULA lines and appends the fields they define to a table already
 * filled from the CSV file. addComputedFields works in passes: it parses the lines, binds names to
 * field numbers, then computes one whole field after another, reading earlier results back through
 * Records. Problems with lines and values are collected in the list, while an unreadable file
 * throws ImportError. A problem in the definitions ends the work before a value is computed. The
 * new fields join the table's lists near the end, and the sort order is made after that.
 */
#include "tools/import/computed_fields.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <memory>
#include <unordered_map>

#include "datafiles/field_catalog.h"
#include "platform/cp437.h"
#include "tools/common/tool_messages.h"
#include "tools/import/formula_eval.h"
#include "tools/import/formula_functions.h"
#include "tools/import/import_text.h"
#include "tools/import/sort_keys.h"

namespace tabulon::import {

namespace {

constexpr size_t kShownReplacements = 5;

struct Definition {
  std::string name;   // as written (UTF-8)
  std::string bytes;  // in the folder's code page
  int width = 0;      // NAME:WIDTH, or 0
  long long line = 0;
  std::string lineText;
  size_t formulaColumn = 0;  // characters before the formula
  std::unique_ptr<FormulaNode> formula;
};

// Counts code points, the unit of the reported columns: "é=" is 3 bytes but 2 characters. A byte
// that does not decode counts as one, so the loop still advances.
size_t characters(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    Utf8Char c = decodeUtf8(s, i);
    i += c.size == 0 ? 1 : c.size;
  }
  return n;
}

std::string readWhole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ImportError(tools::systemError("cannot read", path, errno));
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may change errno. A directory can be opened read-only and then
      // fails here, at the read.
      int err = errno;
      ::close(fd);
      throw ImportError(tools::systemError("cannot read", path, err == EISDIR ? EISDIR : err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// The place in the fields file, the message and the line with a caret
// under the column (from 1), one problem of three lines.
std::string placed(const std::string& file, long long line, const std::string& lineText,
                   size_t column, const std::string& message) {
  std::string shown = tools::terminalSafe(lineText);
  // A tab becomes one blank so that the caret lines up: for column 3, two blanks stand between the
  // indent and the caret.
  for (char& c : shown)
    if (c == '\t') c = ' ';
  return file + ", line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
         message + "\n  " + shown + "\n  " + std::string(column > 0 ? column - 1 : 0, ' ') + "^";
}

// The records as the data set holds them: a formula sees the fields before
// it in the set's code page, those of a numeric field as numbers, the computed
// ones as they are stored.
class Records : public FormulaRecords {
 public:
  // Keeps references, so `table` and `computed` must outlive it. The CSV field count is fixed
  // here, before new names join the table; field numbers from that count on mean computed fields.
  Records(const DataSetTable& table, const std::vector<DataSetTable::AddedField>& computed,
          std::vector<bool> numeric)
      : table_(table),
        computed_(computed),
        numeric_(std::move(numeric)),
        csvFields_(table.fieldCount()) {}
  size_t recordCount() const override { return table_.recordCount(); }
  // A field's value as stored.
  std::string_view bytes(size_t record, size_t f) const {
    if (f < csvFields_) return table_.value(record, f);
    // The values lie end to end, and ends[r] is where record r stops. With values "AnnBob" and
    // ends 3, 3, 6, record 1 is empty and record 2 is "Bob".
    const DataSetTable::AddedField& a = computed_[f - csvFields_];
    const size_t start = record == 0 ? 0 : a.ends[record - 1];
    return std::string_view(a.values).substr(start, a.ends[record] - start);
  }
  FormulaValue value(size_t record, int field) const override {
    const size_t f = static_cast<size_t>(field);
    std::string_view bytes = this->bytes(record, f);
    if (bytes.empty()) return {};
    if (numeric_[f]) {
      if (std::optional<Decimal> n = Decimal::parse(bytes)) return FormulaValue::ofNumber(*n);
    }
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
      return FormulaValue::ofText(std::string(bytes));  // the same in UTF-8
    return FormulaValue::ofText(table_.page->toUtf8(bytes));
  }

 private:
  const DataSetTable& table_;
  const std::vector<DataSetTable::AddedField>& computed_;
  std::vector<bool> numeric_;
  size_t csvFields_;
};

// A field node naming `limit` or a later field: one computed further on.
const FormulaNode* laterField(const FormulaNode& node, int limit) {
  // Checks the node, then its arguments in order, and returns the first hit. Field numbers must be
  // bound already. With 4 CSV fields, the third definition has limit 6 and may use fields 0 to 5.
  if (node.kind == FormulaNode::Kind::Field && node.field >= limit) return &node;
  for (const auto& a : node.args)
    if (const FormulaNode* found = laterField(*a, limit)) return found;
  return nullptr;
}

// What a formula's value depends on besides the constants: the fields it
// names (each once) and its group calls, whose value is one per group (or,
// for GROUPINDEX, per place in the group).
struct Inputs {
  std::vector<size_t> fields;
  std::vector<const FormulaNode*> groups;
};

void collectInputs(const FormulaNode& node, Inputs& in) {
  if (node.kind == FormulaNode::Kind::Call && node.function->group) {
    // The arguments of a group call are not collected: the group number or place that goes into
    // the key stands for them.
    in.groups.push_back(&node);
    return;
  }
  if (node.kind == FormulaNode::Kind::Field) {
    const auto f = static_cast<size_t>(node.field);
    if (std::find(in.fields.begin(), in.fields.end(), f) == in.fields.end()) in.fields.push_back(f);
  }
  for (const auto& a : node.args)
    collectInputs(*a, in);
}

bool endsNumeric(std::string_view name) {
  return !name.empty() && name.back() == '#';
}

}  // namespace

long long localToday() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 mean January 2024. The local time
  // zone decides which day it is.
  return dayOfDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

void addComputedFields(DataSetTable& table, const ComputedFieldsOptions& computed,
                       const ImportOptions& options, const std::vector<std::string>& sortFields,
                       ProblemList& problems) {
  const std::string& file = computed.file;
  std::string text = readWhole(file);
  // Searching back from position 0 tests the start only. A byte order mark left in would count as
  // part of the first line.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);

  // The definitions, each checked as far as it goes on its own.
  std::vector<Definition> definitions;
  bool allRead = true;
  std::vector<std::string> foldedNames;
  for (const std::string& n : table.shownNames)
    foldedNames.push_back(foldCase(trimSpaces(n)));
  long long lineNumber = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t bad = 0;
    bool valid = true;
    for (size_t i = 0; i < line.size(); ++bad) {
      Utf8Char c = decodeUtf8(line, i);
      if (c.size == 0) {
        valid = false;
        break;
      }
      i += c.size;
    }
    if (!valid) {
      problems.add(file + ", line " + std::to_string(lineNumber) + ", column " +
                   std::to_string(bad + 1) + ": the line is not valid UTF-8");
      allRead = false;
      continue;
    }
    std::string_view content = trimSpaces(line);
    while (!content.empty() && content.front() == '\t')
      content.remove_prefix(1);
    if (content.empty() || content.front() == ';') continue;
    auto fail = [&](size_t column, const std::string& message) {
      problems.add(placed(file, lineNumber, line, column, message));
      allRead = false;
    };
    // The first = divides the line, so a formula may hold more of them but a name cannot.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      fail(characters(line) + 1, "a computed field is written NAME = FORMULA");
      continue;
    }
    Definition d;
    d.line = lineNumber;
    d.lineText = line;
    // Formula errors count from the character after the =, and this offset turns them into columns
    // of the line. In "TOTAL = A+", 7 characters stand before the formula, so its column 2 is
    // reported as column 9.
    d.formulaColumn = characters(std::string_view(line).substr(0, equals + 1));
    std::string_view left = trimSpaces(std::string_view(line).substr(0, equals));
    // NAME:WIDTH fixes the width.
    size_t colon = left.rfind(':');
    // Only one to five digits after the last colon are a width, which also keeps stoi in range.
    // "A:5" is A with width 5, "A:B" stays a whole name, and "[A:5]" is the name "A:5" because the
    // bracket is no digit.
    if (colon != std::string_view::npos) {
      std::string_view digits = trimSpaces(left.substr(colon + 1));
      bool number = !digits.empty() && digits.size() <= 5 &&
                    digits.find_first_not_of("0123456789") == std::string_view::npos;
      if (number) {
        d.width = std::stoi(std::string(digits));
        if (d.width < 1 || d.width > kMaxFieldLength) {
          fail(characters(line.substr(0, static_cast<size_t>(digits.data() - line.data()))) + 1,
               "a width is 1 to 32766");
          continue;
        }
        left = trimSpaces(left.substr(0, colon));
      }
    }
    if (left.size() >= 2 && left.front() == '[' && left.back() == ']')
      left = trimSpaces(left.substr(1, left.size() - 2));
    const size_t nameColumn =
        characters(line.substr(0, static_cast<size_t>(left.data() - line.data()))) + 1;
    if (left.empty()) {
      fail(1, "the computed field has no name before the =");
      continue;
    }
    d.name = std::string(left);
    CodePageText name = toCodePage(*options.page, left, options.convert);
    if (!name.problem.empty()) {
      // Both places count from 1, hence the minus 1: the third character of a name at column 5 is
      // at column 7.
      fail(nameColumn + name.character - 1, "the field name " + name.problem);
      continue;
    }
    if (name.bytes.size() > kMaxNameLength) {
      fail(nameColumn, "the field name is longer than 255 characters");
      continue;
    }
    d.bytes = std::move(name.bytes);
    const std::string folded = foldCase(left);
    bool duplicate = false;
    // The list holds the folded CSV names and those of the definitions accepted so far, so a
    // repeat within the file is caught too.
    for (const std::string& n : foldedNames)
      duplicate |= n == folded;
    if (duplicate) {
      fail(nameColumn, "there is a field " + d.name + " already");
      continue;
    }
    foldedNames.push_back(folded);
    try {
      d.formula = parseFormula(std::string_view(line).substr(equals + 1));
    } catch (const FormulaError& e) {
      fail(d.formulaColumn + e.column, e.what());
      // The definition stays in the list without a formula, so later formulas can still name it
      // without raising errors of their own. allRead is false by now, so it is not evaluated.
      d.formula.reset();
    }
    definitions.push_back(std::move(d));
  }
  if (definitions.empty() && allRead) {
    problems.add(file + ": the file defines no computed field (lines NAME = FORMULA)");
    return;
  }
  const size_t csvFields = table.fieldCount();
  if (csvFields + definitions.size() > static_cast<size_t>(kMaxFields)) {
    problems.add(file + ": " + std::to_string(definitions.size()) + " computed fields and the " +
                 std::to_string(csvFields) + " of the CSV file are more than the " +
                 std::to_string(kMaxFields) + " a data set holds");
    return;
  }

  // Names bound; a formula uses only the fields before its own.
  std::vector<FormulaField> fields;
  std::vector<bool> numeric;
  // A field's number is its position in this list: the CSV fields first, then the definitions in
  // file order. Records and the limit below count the same way.
  for (const std::string& n : table.shownNames) {
    fields.push_back({n});
    numeric.push_back(endsNumeric(n));
  }
  for (const Definition& d : definitions) {
    fields.push_back({d.name});
    numeric.push_back(endsNumeric(d.name));
  }
  FormulaSettings settings;
  settings.today = computed.today;
  for (size_t k = 0; k < definitions.size(); ++k) {
    Definition& d = definitions[k];
    if (!d.formula) continue;
    try {
      bindFormula(*d.formula, fields, settings);
      const int limit = static_cast<int>(csvFields + k);
      if (const FormulaNode* later = laterField(*d.formula, limit)) {
        throw FormulaError(later->column, later->field == limit
                                              ? d.name + " cannot use its own value"
                                              : later->text +
                                                    " is computed on a later line; a formula uses "
                                                    "the fields before it");
      }
    } catch (const FormulaError& e) {
      problems.add(placed(file, d.line, d.lineText, d.formulaColumn + e.column, e.what()));
      allRead = false;
    }
  }
  // Binding errors have been gathered by now as well. Past this point each definition has a bound
  // formula, which the code below dereferences without a test.
  if (!allRead) return;

  // The values, field by field (a group's values need all records first).
  // Each field's values in the code page, added to the table at the end.
  std::vector<DataSetTable::AddedField> stored(definitions.size());
  // `stored` already has its final size, so its elements do not move while they are read. Field k
  // is filled completely before field k + 1, whose formula may use it.
  Records records(table, stored, numeric);
  FormulaEvaluator evaluator(records, settings);
  const size_t count = table.recordCount();
  // A field without a fixed width gets the length of its longest value, or 1 when all are empty.
  std::vector<int> lengths(definitions.size(), 1);
  for (size_t k = 0; k < definitions.size(); ++k) {
    Definition& d = definitions[k];
    const size_t field = csvFields + k;
    auto where = [&](size_t record) {
      return at(table.lines[record], field) + " (" + d.name + ")";
    };
    auto failed = [&](size_t record, const ValueError& e) {
      problems.add(where(record) + ": " + e.what());
    };
    evaluator.prepareGroups(*d.formula, failed);
    // A width given in the file wins; otherwise a kept length for the same code page name applies.
    // 0 leaves the length to the values.
    int fixed = d.width;
    for (const auto& [name, length] : options.keptLengths)
      if (fixed == 0 && name == d.bytes) fixed = length;
    DataSetTable::AddedField& out = stored[k];
    out.ends.reserve(count);
    // What a record's formula gives: a value a formula cannot take, or the
    // value in UTF-8 and in the code page.
    struct Outcome {
      std::string error;
      std::string utf8;
      CodePageText bytes;  // unless `ascii`
      bool ascii = false;  // ASCII: the same bytes in every code page
      std::string_view stored() const { return ascii ? utf8 : bytes.bytes; }
    };
    auto compute = [&](size_t r) {
      Outcome o;
      try {
        FormulaValue v = evaluator.evaluate(*d.formula, r);
        // A blank stays blank in a numeric field, and text is accepted when it parses as a number,
        // such as "12". The throw is caught below and becomes the outcome's error.
        if (numeric[field] && v.type != FormulaValue::Type::Blank &&
            v.type != FormulaValue::Type::Number) {
          std::optional<Decimal> n;
          if (v.type == FormulaValue::Type::Text) n = Decimal::parse(v.text);
          if (!n) {
            throw ValueError("the field is numeric (#), but the formula gives " + describe(v));
          }
          v = FormulaValue::ofNumber(*n);
        }
        o.utf8 = v.type == FormulaValue::Type::Text ? std::move(v.text) : textOf(v);
      } catch (const ValueError& e) {
        o.error = e.what();
        return o;
      }
      // An empty value passes too. Line breaks and control characters fail the test and are left
      // to toCodePage.
      if (std::all_of(o.utf8.begin(), o.utf8.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
        o.ascii = true;
      } else {
        o.bytes = toCodePage(*options.page, o.utf8, options.convert);
      }
      return o;
    };
    // A formula gives the same for the same values of the fields it names
    // and the same groups: such outcomes are kept while they come again (a
    // salutation by GENDER and LAST, a date by DUE, a customer's total), and
    // no longer kept when most records give new ones.
    Inputs inputs;
    collectInputs(*d.formula, inputs);
    bool remember = true;
    std::unordered_map<std::string, Outcome> known;
    size_t misses = 0;
    std::string key;
    Outcome fresh;
    // The end offset is pushed in the loop's increment, so a record left by `continue` still gets
    // one. It then holds an empty value, and the offsets stay in step with the records.
    for (size_t r = 0; r < count;
         out.ends.push_back(static_cast<uint32_t>(out.values.size())), ++r) {
      const Outcome* outcome = &fresh;
      if (remember) {
        key.clear();
        for (size_t f : inputs.fields) {
          // The 0 byte after each value keeps "AB", "C" apart from "A", "BC". Group numbers follow
          // at a fixed size and need no separator.
          key += records.bytes(r, f);
          key += '\0';  // no value holds a 0 byte
        }
        for (const FormulaNode* g : inputs.groups) {
          const auto& values = *static_cast<const GroupValues*>(g->prepared.get());
          const uint32_t n = values.place.empty() ? values.groupOf[r] : values.place[r];
          key.append(reinterpret_cast<const char*>(&n), sizeof n);
        }
        auto found = known.find(key);
        if (found != known.end()) {
          outcome = &found->second;
        } else {
          outcome = &known.emplace(key, compute(r)).first->second;
          // Decided once, at the 192nd new key. If that comes within the first 256 records,
          // remembering ends; if it comes later, remembering stays on for the rest of the field.
          if (++misses == 192 && r < 256) {
            remember = false;  // mostly new values: keeping them costs more than it saves
            // `outcome` points into `known`, so it is copied out before the clear destroys it.
            fresh = *outcome;
            outcome = &fresh;
            known.clear();
          }
        }
      } else {
        fresh = compute(r);
      }
      if (!outcome->error.empty()) {
        // A remembered error is reported again for each record it applies to, with that record's
        // own place.
        problems.add(where(r) + ": " + outcome->error);
        continue;
      }
      const std::string& utf8 = outcome->utf8;
      // For an ASCII outcome this is still empty, with no problem and nothing replaced, so the
      // tests below need no separate case.
      const CodePageText& bytes = outcome->bytes;
      std::string_view value = outcome->stored();
      if (!bytes.problem.empty()) {
        if (lacksCharacter(bytes)) problems.notInCodePage = true;
        problems.add(where(r) + ", character " + std::to_string(bytes.character) + ": the value " +
                     shortValue(utf8) + " " + bytes.problem);
        continue;
      }
      // The length is measured in code page bytes. With a width of 10, a value of 12 is a problem,
      // or with options.cut keeps its first 10.
      if (fixed > 0 && value.size() > static_cast<size_t>(fixed)) {
        if (!options.cut) {
          problems.add(where(r) + ": the value " + shortValue(utf8) + " has " +
                       std::to_string(value.size()) +
                       " characters, more than the field's length of " + std::to_string(fixed) +
                       " (--cut cuts such values)");
          continue;
        }
        if (table.cutValues++ == 0) table.firstCut = where(r);
        value = value.substr(0, static_cast<size_t>(fixed));
      } else if (value.size() > static_cast<size_t>(kMaxFieldLength)) {
        problems.add(where(r) + ": the value has more than " + std::to_string(kMaxFieldLength) +
                     " characters; a field holds at most " + std::to_string(kMaxFieldLength));
        continue;
      }
      // The counter goes on past the examples kept, of which there are at most five. It counts
      // records, so a remembered outcome counts again each time it is used.
      if (bytes.replaced && table.replacedValues++ < static_cast<long long>(kShownReplacements)) {
        table.firstReplaced.push_back(where(r) + ": " + shortValue(utf8) + " became " +
                                      shortValue(options.page->toUtf8(value)));
      }
      lengths[k] = std::max(lengths[k], static_cast<int>(value.size()));
      out.values += value;
    }
    if (fixed > 0) lengths[k] = fixed;
  }

  // The new fields after the CSV's.
  long long before = 0;
  for (int length : table.lengths)
    before += length;
  long long after = before;
  for (int length : lengths)
    after += length;
  // Reported only when the computed fields push the sum over the limit: 32760 plus 10 gives 32770
  // and a problem, while a CSV sum already too large gets no message here.
  if (after > kMaxFieldLength && before <= kMaxFieldLength) {
    problems.add("the field lengths with the computed fields add up to " + std::to_string(after) +
                 "; a record holds at most 32766 characters (its length, the sum + 1, is a "
                 "16-bit number)");
  }
  // The lists grow together, so one position means the same field in names, shownNames and
  // lengths. The values are moved out of `stored`, so `records` must not be read after this.
  for (size_t k = 0; k < definitions.size(); ++k) {
    table.names.push_back(definitions[k].bytes);
    table.shownNames.push_back(definitions[k].name);
    table.lengths.push_back(lengths[k]);
    table.added.push_back(std::move(stored[k]));
  }
  // Sorting comes last, when the table includes the computed fields, and is skipped if the list
  // counts any problem, even one added before this call.
  if (!sortFields.empty() && problems.total == 0) table.order = sortOrder(table, sortFields);
}

}  // namespace tabulon::import
