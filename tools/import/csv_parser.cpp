#include "tools/import/csv_parser.h"

#include "tools/import/import_text.h"

namespace tabulon::import {

namespace {

constexpr size_t kDetectLimit = 1 << 20;  // the header row is looked at this far at most

// The most frequent of comma, semicolon and tab outside quotes in the first
// row; comma when there is none or on a tie.
char detectSeparator(std::string_view text) {
  size_t counts[3] = {0, 0, 0};
  constexpr char kCandidates[3] = {',', ';', '\t'};
  bool inQuotes = false;
  for (char c : text) {
    if (c == '"') {
      inQuotes = !inQuotes;  // "" inside quotes toggles twice: no harm
    } else if (!inQuotes) {
      if (isLineEnd(c)) break;
      for (int k = 0; k < 3; ++k) {
        counts[k] += c == kCandidates[k] ? 1 : 0;
      }
    }
  }
  int best = 0;
  for (int k = 1; k < 3; ++k) {
    if (counts[k] > counts[best]) best = k;
  }
  return kCandidates[best];
}

// Whether the header row has ended in `text` (a line end outside quotes).
bool hasRowEnd(std::string_view text) {
  bool inQuotes = false;
  for (char c : text) {
    if (c == '"') inQuotes = !inQuotes;
    if (!inQuotes && isLineEnd(c)) return true;
  }
  return false;
}

}  // namespace

CsvParser::CsvParser(RowSink sink, ProblemList& problems)
    : sink_(std::move(sink)), problems_(problems) {}

void CsvParser::feed(std::string_view utf8) {
  size_t zero = utf8.find('\0');
  std::string_view part = utf8.substr(0, zero);
  if (!detected_) {
    pending_.append(part);
    bool ready = hasRowEnd(pending_) || pending_.size() >= kDetectLimit;
    if (!ready && zero == std::string_view::npos) return;
    detect();
  } else {
    parse(part, false);
  }
  if (zero != std::string_view::npos) {
    throw ImportError("line " + std::to_string(line_) +
                      ": the file holds a 0 byte, so it is no text file (UTF-16 text needs a "
                      "byte order mark, or --from UTF-16LE or UTF-16BE)");
  }
}

void CsvParser::finish() {
  if (!detected_) detect();
  parse({}, true);
}

// The separator from the text held back so far (a byte order mark skipped),
// then that text parsed.
void CsvParser::detect() {
  std::string text = std::move(pending_);
  pending_.clear();
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.erase(0, 3);
  separator_ = detectSeparator(text);
  detected_ = true;
  parse(text, false);
}

void CsvParser::endValue() {
  if (row_.values.size() < maxValues) {
    row_.values.push_back(std::move(value_));
    row_.overlong.push_back(valueOverlong_);
  }
  ++row_.valueCount;
  value_.clear();
  valueOverlong_ = false;
}

void CsvParser::endRow() {
  if (!rowHasProblem_) sink_(row_);
  row_ = CsvRow{};
  rowHasProblem_ = false;
  state_ = State::RowStart;
}

// A byte of the value, kept up to maxValueBytes; past that the value is
// marked as cut.
void CsvParser::keep(char c) {
  if (value_.size() < maxValueBytes) {
    value_ += c;
  } else {
    valueOverlong_ = true;
  }
}

// After a value: a separator starts the next one, a line end ends the row.
// False for any other byte.
bool CsvParser::endsValue(char c) {
  if (c == separator_) {
    endValue();
    state_ = State::ValueStart;
    return true;
  }
  if (isLineEnd(c)) {
    endValue();
    endRow();
    return true;
  }
  return false;
}

void CsvParser::parse(std::string_view text, bool atEnd) {
  for (char c : text) {
    if (c == '\n' && !prevCr_) ++line_;
    prevCr_ = c == '\r';
    if (c == '\r') ++line_;
    switch (state_) {
      case State::RowStart:
        if (isLineEnd(c)) break;  // an empty line is no row
        row_.line = line_;
        state_ = State::ValueStart;
        [[fallthrough]];
      case State::ValueStart:
        if (c == '"') {
          state_ = State::Quoted;
        } else if (!endsValue(c)) {
          state_ = State::Unquoted;
          value_ += c;
        }
        break;
      case State::Unquoted:
        if (!endsValue(c)) keep(c);
        break;
      case State::Quoted:
        if (c == '"') {
          state_ = State::QuoteInQuoted;
        } else {
          keep(c);
        }
        break;
      case State::QuoteInQuoted:
        if (c == '"') {
          keep(c);
          state_ = State::Quoted;
        } else if (!endsValue(c)) {
          problems_.add(at(row_.line, row_.valueCount) +
                        ": text after the closing quote (write a quote inside a quoted value "
                        "as \"\")");
          rowHasProblem_ = true;
          state_ = State::AfterQuote;
        }
        break;
      case State::AfterQuote:
        endsValue(c);
        break;
    }
  }
  if (!atEnd) return;
  switch (state_) {
    case State::RowStart:
      break;
    case State::Quoted:
      problems_.add(at(row_.line, row_.valueCount) +
                    ": the quoted value is not closed before the end of the file");
      rowHasProblem_ = true;
      endValue();
      endRow();
      break;
    default:
      endValue();
      endRow();
      break;
  }
}

CsvText parseCsv(std::string_view text) {
  CsvText csv;
  ProblemList problems;
  CsvParser parser([&](CsvRow& row) { csv.rows.push_back(std::move(row)); }, problems);
  parser.maxValues = static_cast<size_t>(-1);
  parser.maxValueBytes = static_cast<size_t>(-1);
  parser.feed(text);
  parser.finish();
  if (problems.total > 0) throw ImportError(problems.shown.front());
  csv.separator = parser.separator();
  return csv;
}

}  // namespace tabulon::import
