/*
 * Turns a CSV file into the header, data and index files of a data set. importMain reads the input
 * in chunks and passes them through InputDecoder, which yields UTF-8, to CsvParser, which calls
 * back with a finished row; TableBuilder checks and converts that row and adds it to one flat
 * table. Problems of single values collect in a shared ProblemList so that one run can report
 * many, while an ImportError ends the run at once. The parser must be finished before the builder,
 * and writeDataSet runs only when no problem was collected.
 */
#include "tools/import/csv_import.h"

#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "common/numbers.h"
#include "common/text.h"
#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "platform/cp437.h"
#include "platform/files.h"

namespace tabulon::import {

namespace {

using tools::systemError;
using tools::terminalSafe;

constexpr std::string_view kProgram = "tabulon-import";
constexpr size_t kReadChunk = 64 * 1024;
// Bounds the text held back while the separator is unknown, for instance when an unclosed quote in
// the header hides its line end.
constexpr size_t kDetectLimit = 1 << 20;  // the header row is looked at this far at most
constexpr size_t kShownReplacements = 5;

std::string quote(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

std::string at(long long line, size_t field) {
  return "line " + std::to_string(line) + ", field " + std::to_string(field + 1);
}

bool isLineEnd(char c) {
  return c == '\r' || c == '\n';
}

std::string codePointName(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

std::string byteName(unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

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
  // Moving on only for a strictly higher count lets the earlier candidate win a tie. The header
  // a;"b,c";d has no comma outside quotes and 2 semicolons, so the semicolon is taken.
  int best = 0;
  for (int k = 1; k < 3; ++k) {
    if (counts[k] > counts[best]) best = k;
  }
  return kCandidates[best];
}

// Whether the header row has ended in `text` (a line end outside quotes).
bool hasRowEnd(std::string_view text) {
  // The same quote toggling as in detectSeparator, so a line break inside a quoted field name does
  // not count as the end of the header.
  bool inQuotes = false;
  for (char c : text) {
    if (c == '"') inQuotes = !inQuotes;
    if (!inQuotes && isLineEnd(c)) return true;
  }
  return false;
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ')
    s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ')
    s.remove_suffix(1);
  return s;
}

// A value for a message: at most 40 characters.
std::string shortValue(std::string_view utf8) {
  // Counts characters and not bytes, so the cut does not split a UTF-8 sequence; an invalid byte
  // counts as one. A value of 40 characters is shown whole, one of 41 as its first 40 and three
  // dots.
  size_t chars = 0;
  for (size_t i = 0; i < utf8.size();) {
    Utf8Char c = decodeUtf8(utf8, i);
    i += c.size == 0 ? 1 : c.size;
    if (++chars == 40 && i < utf8.size()) return quote(utf8.substr(0, i)) + "...";
  }
  return quote(utf8);
}

// iconv's transliteration into code page 437, under a UTF-8 locale whose
// tables it needs (the C locale knows no transliterations).
class Transliterator {
 public:
  // Neither failure stops the import: without the locale the thread's own stays in force, and
  // without the converter of() answers with a question mark.
  Transliterator() {
    locale_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    cd_ = ::iconv_open("CP437//TRANSLIT", "UTF-8");
  }
  ~Transliterator() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) ::iconv_close(cd_);
    if (locale_ != static_cast<locale_t>(0)) ::freelocale(locale_);
  }
  // The code page 437 bytes standing in for `utf8` (one character); "?"
  // where there is none.
  std::string of(std::string_view utf8) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return "?";
    // uselocale affects the calling thread only. The previous locale is put back right after the
    // conversion, before the results are looked at, so no return can leave it switched.
    locale_t old = locale_ != static_cast<locale_t>(0) ? ::uselocale(locale_) : 0;
    char out[64];
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* o = out;
    size_t oLeft = sizeof out;
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    size_t r = ::iconv(cd_, &in, &inLeft, &o, &oLeft);
    ::iconv(cd_, nullptr, nullptr, &o, &oLeft);
    if (old != static_cast<locale_t>(0)) ::uselocale(old);
    std::string bytes(out, static_cast<size_t>(o - out));
    if (r == static_cast<size_t>(-1) || bytes.empty()) return "?";
    for (char& c : bytes) {
      unsigned char b = static_cast<unsigned char>(c);
      // A control byte is replaced because toCp437 refuses such characters elsewhere, and a
      // transliteration must not bring them in. Bytes from 128 up are ordinary code page
      // characters and stay.
      if (b < 32 || b == 127) c = '?';
    }
    return bytes;
  }

 private:
  locale_t locale_;
  iconv_t cd_;
};

Transliterator& transliterator() {
  static Transliterator t;
  return t;
}

bool isLineBreak(char32_t cp) {
  return cp == '\r' || cp == '\n' || cp == 0x2028 || cp == 0x2029 || cp == 0x85;
}

}  // namespace

// --- problems -------------------------------------------------------------

void ProblemList::add(std::string message) {
  // Storage stays bounded however many problems a file has, while total goes on counting. Callers
  // must test total, not the size of shown, to learn whether anything went wrong.
  if (shown.size() < kShownProblems) shown.push_back(std::move(message));
  ++total;
}

void reportProblems(std::ostream& err, std::string_view program, const ProblemList& problems) {
  for (const std::string& p : problems.shown)
    err << program << ": " << terminalSafe(p) << "\n";
  if (problems.total > static_cast<long long>(problems.shown.size())) {
    // With 23 problems of which 20 are kept, the line reads "and 3 more problems (23 in all)".
    long long more = problems.total - static_cast<long long>(problems.shown.size());
    err << program << ": and " << more << (more == 1 ? " more problem" : " more problems") << " ("
        << problems.total << " in all)\n";
  }
}

// --- CSV ------------------------------------------------------------------

CsvParser::CsvParser(RowSink sink, ProblemList& problems)
    : sink_(std::move(sink)), problems_(problems) {}

// Text waits in pending_ until the header row is complete or the limit is reached, since values
// cannot be split before the separator is known. Later chunks are parsed as they come; the state
// lives in members, so a chunk may end inside a quoted value or a CR LF pair.
void CsvParser::feed(std::string_view utf8) {
  size_t zero = utf8.find('\0');
  std::string_view part = utf8.substr(0, zero);
  if (!detected_) {
    pending_.append(part);
    bool ready = hasRowEnd(pending_) || pending_.size() >= kDetectLimit;
    if (!ready && zero == std::string_view::npos) return;
    // Also reached when a 0 byte was found: the text in front of it is parsed first, so that line_
    // in the message below is the line the byte stands on.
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
  // A header without a line end may not have triggered detection in feed, so it is made up for
  // here. Parsing with atEnd then hands over a last row that no line end has closed.
  if (!detected_) detect();
  parse({}, true);
}

// The separator from the text held back so far (a byte order mark skipped),
// then that text parsed.
void CsvParser::detect() {
  std::string text = std::move(pending_);
  pending_.clear();
  // Left in place, the mark would become part of the first field name, and a quote behind it would
  // no longer stand at the start of its value.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.erase(0, 3);
  separator_ = detectSeparator(text);
  detected_ = true;
  parse(text, false);
}

void CsvParser::endValue() {
  // Values past maxValues are dropped but still counted, so an overfull row costs little memory
  // and the message can name its true count. `values` and `overlong` grow together and share their
  // indexes.
  if (row_.values.size() < maxValues) {
    row_.values.push_back(std::move(value_));
    row_.overlong.push_back(valueOverlong_);
  }
  ++row_.valueCount;
  value_.clear();
  valueOverlong_ = false;
}

void CsvParser::endRow() {
  // A row with a quoting problem is not handed on, so its values are not checked further and it
  // does not count as a record.
  if (!rowHasProblem_) sink_(row_);
  // The sink may have moved the row's contents away, so the next row starts from a fresh one.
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

// A state machine over single bytes, which works for UTF-8 because separators, quotes and line
// ends are ASCII and do not occur inside a longer sequence. For "a""b" the a is kept, the second
// quote leads to QuoteInQuoted, the third is kept and leads back to Quoted, b is kept, and the
// last quote waits for a separator or line end: the value is a"b.
void CsvParser::parse(std::string_view text, bool atEnd) {
  for (char c : text) {
    // A CR counts at once and an LF only when no CR stands before it, so CR LF is one line.
    // prevCr_ is tested before it is updated and survives the call, which keeps the count right
    // when the pair is split between chunks.
    if (c == '\n' && !prevCr_) ++line_;
    prevCr_ = c == '\r';
    if (c == '\r') ++line_;
    switch (state_) {
      case State::RowStart:
        // The break leaves the switch and the state stays RowStart. The LF of a CR LF pair is
        // skipped here as well, after its CR has ended the row.
        if (isLineEnd(c)) break;  // an empty line is no row
        row_.line = line_;
        state_ = State::ValueStart;
        [[fallthrough]];
      case State::ValueStart:
        // A quote opens a quoted value only as the first byte; further on in an unquoted value it
        // is ordinary text.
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
          // The rest of this field is skipped up to the next separator or line end. The field is
          // still counted, so later problems in the row get the right field number, and the rows
          // behind it are parsed normally.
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
    // The text ended inside a row. A closed quote makes a complete value, and a file ending in
    // "a,b," gives three values, the last one empty.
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
  // An exception carries one message, so only the first problem reaches the caller.
  if (problems.total > 0) throw ImportError(problems.shown.front());
  csv.separator = parser.separator();
  return csv;
}

// --- the input's encoding -------------------------------------------------

InputDecoder::InputDecoder(std::string encoding) : name_(std::move(encoding)) {
  // No name means UTF-8 unless the first two bytes are a UTF-16 mark. When UTF-8 is named no
  // converter is opened and the bytes pass through unchecked; invalid sequences are found later,
  // in toCp437.
  if (name_.empty()) {
    byMark_ = true;
  } else if (!equalsNoCase(name_, "UTF-8") && !equalsNoCase(name_, "UTF8")) {
    open(name_);
    // Plain UTF-16 leaves the byte order to the mark, so one is required. UTF-16LE and UTF-16BE
    // state the order themselves.
    needMark_ = equalsNoCase(name_, "UTF-16");
  }
}

InputDecoder::~InputDecoder() {
  if (cd_ != nullptr) ::iconv_close(static_cast<iconv_t>(cd_));
}

void InputDecoder::open(const std::string& name) {
  iconv_t cd = ::iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw ImportError("--from: " + quote(name) +
                      " is no encoding this system knows (iconv -l lists them)");
  }
  cd_ = cd;
}

void InputDecoder::decode(std::string_view bytes, std::string& out, bool atEnd) {
  // Bytes left over from the last call go in front, so a character split between two chunks is
  // whole again.
  std::string input = std::move(carry_);
  carry_.clear();
  input.append(bytes);
  if (byMark_ || needMark_) {
    // A mark takes two bytes to recognise. A single first byte waits for the next call unless the
    // input ends with it.
    if (input.size() < 2 && !atEnd) {
      carry_ = std::move(input);
      return;
    }
    bool mark = input.compare(0, 2, "\xFF\xFE") == 0 || input.compare(0, 2, "\xFE\xFF") == 0;
    if (byMark_ && mark) {
      // The mark is left in the input, because the UTF-16 converter reads it to learn the byte
      // order.
      name_ = "UTF-16";
      open(name_);
    } else if (needMark_ && !mark) {
      throw ImportError("the file has no UTF-16 byte order mark; give --from UTF-16LE or UTF-16BE");
    }
    byMark_ = needMark_ = false;
  }
  if (cd_ == nullptr) {
    out.append(input);
    return;
  }
  iconv_t cd = static_cast<iconv_t>(cd_);
  char* in = input.data();
  size_t inLeft = input.size();
  char buf[16384];
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    size_t r = ::iconv(cd, &in, &inLeft, &o, &oLeft);
    // Saved at once, since the append below may change errno.
    int e = errno;
    out.append(buf, static_cast<size_t>(o - buf));
    // E2BIG only means that buf is full. iconv has moved `in` and `inLeft` past what it converted,
    // so the next round continues there with an empty buffer.
    if (r != static_cast<size_t>(-1) || e == E2BIG) continue;
    // EINVAL reports an incomplete character at the end of the input. In mid-file its bytes wait
    // for the next chunk; at the end nothing can complete them and they are refused.
    if (e == EINVAL && !atEnd) {
      carry_.assign(in, inLeft);
      return;
    }
    throw ImportError("bytes that are no " + name_ + " text (" +
                      byteName(static_cast<unsigned char>(*in)) +
                      (e == EINVAL ? ", cut short at the end" : "") + ")");
  }
}

// --- code page 437 --------------------------------------------------------

Cp437Text toCp437(std::string_view utf8, const ConvertOptions& options) {
  Cp437Text out;
  out.bytes.reserve(utf8.size());
  const size_t n = utf8.size();
  size_t character = 0;
  for (size_t i = 0; i < n;) {
    ++character;
    Utf8Char u = decodeUtf8(utf8, i);
    if (u.size == 0) {
      out.problem =
          "is not valid UTF-8 (byte " + byteName(static_cast<unsigned char>(utf8[i])) + ")";
      out.character = character;
      return out;
    }
    const char32_t cp = u.codePoint;
    std::string_view written = utf8.substr(i, u.size);
    i += u.size;
    if (isLineBreak(cp)) {
      if (!options.joinLines) {
        out.problem = "holds a line break";
        out.character = character;
        return out;
      }
      // `i` already stands behind the CR, so a following LF is swallowed and the pair gives one
      // blank, while two LFs in a row give two.
      if (cp == '\r' && i < n && utf8[i] == '\n') ++i;
      out.bytes.push_back(' ');
      continue;
    }
    if (cp < 32 || (cp >= 127 && cp < 0xA0)) {
      out.problem = "holds a control character (" + codePointName(cp) + ")";
      out.character = character;
      return out;
    }
    if (cp < 127) {
      out.bytes.push_back(static_cast<char>(cp));
      continue;
    }
    int byte = cp437FromUnicode(cp);
    if (byte >= 0) {
      out.bytes.push_back(static_cast<char>(byte));
      continue;
    }
    if (options.replace) {
      // One character can become several bytes, as the euro sign becomes EUR, so a value's length
      // can be checked only after the conversion.
      out.bytes += transliterator().of(written);
      out.replaced = true;
      continue;
    }
    std::string shown = tools::isUnsafeOnTerminal(cp)
                            ? codePointName(cp)
                            : std::string(written) + " (" + codePointName(cp) + ")";
    out.problem = "holds " + shown + ", which code page 437 has no character for";
    out.character = character;
    return out;
  }
  return out;
}

// --- the checked table ----------------------------------------------------

std::string_view DataSetTable::value(size_t record, size_t field) const {
  // The values lie end to end in one string, row by row, and valueEnds holds where each stops.
  // With 2 fields and the values "ab", "cde", "f" the ends are 2, 5, 6; record 1, field 0 gives k
  // = 2, start 5 and length 1, which is "f".
  size_t k = record * names.size() + field;
  size_t start = k == 0 ? 0 : valueEnds[k - 1];
  return std::string_view(values).substr(start, valueEnds[k] - start);
}

TableBuilder::TableBuilder(const ImportOptions& options, ProblemList& problems)
    : options_(options), problems_(problems) {}

std::string TableBuilder::where(long long line, size_t field) const {
  return at(line, field) + " (" + table_.shownNames[field] + ")";
}

namespace {

// Recognises the kind of problem by toCp437's wording, so a change to those messages must be made
// here as well, or the hints at the end of the report no longer appear.
void noteProblem(ProblemList& problems, const Cp437Text& t) {
  if (t.problem.rfind("is not valid UTF-8", 0) == 0) problems.invalidUtf8 = true;
  if (t.problem.find("code page 437 has no") != std::string::npos) problems.notInCodePage = true;
  if (t.problem == "holds a line break") problems.lineBreak = true;
}

}  // namespace

void TableBuilder::addHeader(CsvRow& header) {
  haveHeader_ = true;
  const size_t fields = header.valueCount;
  // Must come before the loop: valueCount includes values the parser did not keep, and the loop
  // reads header.values for each field counted.
  if (fields > static_cast<size_t>(kMaxFields)) {
    throw ImportError("line " + std::to_string(header.line) + ": " + std::to_string(fields) +
                      " fields; a data set has at most " + std::to_string(kMaxFields));
  }
  if (!options_.lengths.empty() && options_.lengths.size() != fields) {
    throw ImportError("--lengths gives " + std::to_string(options_.lengths.size()) +
                      " lengths, but the header row names " + std::to_string(fields) + " fields");
  }
  for (size_t f = 0; f < fields; ++f) {
    std::string_view written = trimSpaces(header.values[f]);
    Cp437Text name = toCp437(written, options_.convert);
    table_.shownNames.emplace_back(written);
    if (!name.problem.empty()) {
      noteProblem(problems_, name);
      problems_.add(at(header.line, f) + ", character " + std::to_string(name.character) +
                    ": the field name " + name.problem);
      // A refused name is still stored, as an empty one, so that names and shownNames keep one
      // entry per field and the rows below can be checked against the right number.
      name.bytes.clear();
    } else if (name.bytes.empty()) {
      problems_.add(at(header.line, f) + ": the field has no name");
    } else if (name.bytes.size() > kMaxNameLength) {
      problems_.add(at(header.line, f) + ": the field name is longer than 255 characters");
    }
    table_.names.push_back(std::move(name.bytes));
  }
  // Starting at 1 gives a column without any text the length 1, since a length of 0 is not among
  // those --lengths accepts either.
  longest_.assign(fields, 1);
}

void TableBuilder::addRow(CsvRow& row) {
  if (!haveHeader_) {
    addHeader(row);
    return;
  }
  // Thrown and not collected, so reading stops here instead of running to the end of a huge file.
  if (++records_ > kMaxRecords) {
    throw ImportError("line " + std::to_string(row.line) + ": more than " +
                      std::to_string(kMaxRecords) + " records; an index can number at most " +
                      std::to_string(kMaxRecords));
  }
  const size_t fields = table_.names.size();
  auto pushEmpty = [&](size_t count) {
    for (size_t k = 0; k < count; ++k)
      table_.valueEnds.push_back(table_.values.size());
  };
  if (row.valueCount > fields) {
    problems_.add("line " + std::to_string(row.line) + ": " + std::to_string(row.valueCount) +
                  " values, but the header row names " + std::to_string(fields) + " fields");
    // Each record must add exactly one end per field, even when it is refused. Otherwise value()
    // would find the values of all later records shifted.
    pushEmpty(fields);
    return;
  }
  for (size_t f = 0; f < row.values.size(); ++f) {
    Cp437Text value = toCp437(row.values[f], options_.convert);
    if (!value.problem.empty()) {
      noteProblem(problems_, value);
      problems_.add(where(row.line, f) + ", character " + std::to_string(value.character) +
                    ": the value " + value.problem);
      pushEmpty(1);
      continue;
    }
    const bool given = !options_.lengths.empty();
    // Lengths are compared in code page 437 bytes, one per character. Without --lengths only the
    // general limit below applies, and the field grows to its longest value.
    if (given && value.bytes.size() > static_cast<size_t>(options_.lengths[f])) {
      if (!options_.cut) {
        problems_.add(where(row.line, f) + ": the value has " +
                      (row.overlong[f] ? "more than " + std::to_string(value.bytes.size())
                                       : std::to_string(value.bytes.size())) +
                      " characters, more than the field's length of " +
                      std::to_string(options_.lengths[f]) + " (--cut cuts such values)");
        pushEmpty(1);
        continue;
      }
      if (table_.cutValues++ == 0) table_.firstCut = where(row.line, f);
      // Cutting the converted bytes cannot split a character, which cutting the UTF-8 text could.
      value.bytes.resize(static_cast<size_t>(options_.lengths[f]));
    } else if (row.overlong[f] || value.bytes.size() > static_cast<size_t>(kMaxFieldLength)) {
      problems_.add(where(row.line, f) + ": the value has more than " +
                    std::to_string(kMaxFieldLength) + " characters; a field holds at most " +
                    std::to_string(kMaxFieldLength));
      pushEmpty(1);
      continue;
    }
    // The count goes up for each replaced value, but only the first five are described. The text
    // shown as the result is the one stored, after any cut.
    if (value.replaced && table_.replacedValues++ < static_cast<long long>(kShownReplacements)) {
      table_.firstReplaced.push_back(where(row.line, f) + ": " + shortValue(row.values[f]) +
                                     " became " + shortValue(utf8FromCp437(value.bytes)));
    }
    longest_[f] = std::max(longest_[f], static_cast<int>(value.bytes.size()));
    table_.values += value.bytes;
    table_.valueEnds.push_back(table_.values.size());
  }
  // A short row is filled with empty values: 3 values under a header of 5 fields add 2. The
  // subtraction cannot wrap, since a row with too many values has returned above.
  pushEmpty(fields - row.values.size());
}

DataSetTable TableBuilder::finish() {
  if (!haveHeader_) throw ImportError("the file has no header row");
  table_.lengths = options_.lengths.empty() ? longest_ : options_.lengths;
  long long total = 0;
  for (int length : table_.lengths)
    total += length;
  // One byte per record comes on top of the fields, so 32766 is the largest sum whose record
  // length, 32767, fits a signed 16-bit number.
  if (total > kMaxFieldLength) {
    problems_.add("the field lengths add up to " + std::to_string(total) +
                  "; a record holds at most 32766 characters (its length, the sum + 1, is a "
                  "16-bit number)");
  }
  table_.order.resize(table_.recordCount());
  for (size_t r = 0; r < table_.order.size(); ++r)
    table_.order[r] = static_cast<int>(r + 1);
  // Sorting is left out once there are problems, because refused names and values stand in the
  // table as empty ones and the set will not be written anyway.
  if (!options_.sortFields.empty() && problems_.total == 0) {
    table_.order = sortOrder(table_, options_.sortFields);
  }
  // table_ is a member, so it is moved out explicitly. The builder must not be used after this
  // call.
  return std::move(table_);
}

// --- sorting --------------------------------------------------------------

std::string textSortKey(std::string_view cp437) {
  // Letters of code page 437 without case and accents, from 128 on.
  static constexpr const char* kFolded[] = {
      "c", "u",  "e",  "a", "a", "a", "a", "c", "e", "e", "e", "i", "i", "i", "a", "a",  // 128
      "e", "ae", "ae", "o", "o", "o", "u", "u", "y", "o", "u",                           // 144
  };
  // Leading and trailing blanks vanish and inner runs shrink to one, because a blank is written
  // only when another character follows. "  Big   Oak " becomes "big oak".
  std::string key;
  key.reserve(cp437.size());
  bool blank = false;
  for (char ch : cp437) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      blank = !key.empty();
      continue;
    }
    if (blank) key += ' ';
    blank = false;
    if (c < 128) {
      key += static_cast<char>(std::tolower(c));
    } else if (c < 128 + std::size(kFolded)) {
      key += kFolded[c - 128];
    } else if (c >= 0xA0 && c <= 0xA5) {
      key += "aiounn"[c - 0xA0];
    } else if (c == 0xE1) {
      key += "ss";
    } else {
      // The remaining bytes keep their value and sort behind the ASCII characters, since
      // std::string compares as unsigned.
      key += static_cast<char>(c);
    }
  }
  return key;
}

std::vector<int> sortOrder(const DataSetTable& table, const std::vector<std::string>& keys) {
  std::vector<size_t> fields;
  for (const std::string& key : keys) {
    std::string_view want = trimSpaces(key);
    std::string wanted = toCp437(want).bytes;
    // An exact name wins over one that differs in case or lacks the closing #, and any name wins
    // over a field number. So "age" finds AGE#, and "2" means the second field only when no field
    // is called 2 or 2#. Of several equal names the first is taken.
    std::optional<size_t> found;
    for (size_t f = 0; f < table.names.size() && !found; ++f) {
      if (table.names[f] == wanted) found = f;
    }
    for (size_t f = 0; f < table.names.size() && !found; ++f) {
      std::string_view name = table.names[f];
      if (equalsNoCase(name, wanted)) found = f;
      if (!name.empty() && name.back() == '#' &&
          equalsNoCase(name.substr(0, name.size() - 1), wanted)) {
        found = f;
      }
    }
    // Two digits at most keep std::stoi from overflowing on a long number.
    bool digits = !want.empty() && want.size() <= 2 &&
                  std::all_of(want.begin(), want.end(),
                              [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (!found && digits) {
      size_t n = static_cast<size_t>(std::stoi(std::string(want)));
      if (n >= 1 && n <= table.names.size()) found = n - 1;
    }
    if (!found) {
      throw ImportError("--sort: " + quote(want) + " is no field name nor a number from 1 to " +
                        std::to_string(table.names.size()));
    }
    fields.push_back(*found);
  }
  const size_t n = table.recordCount();
  // Per record and sort field: its key as text, or its numeric value.
  std::vector<std::string> textKeys(n * fields.size());
  std::vector<double> numberKeys(n * fields.size());
  std::vector<bool> numeric(fields.size());
  for (size_t k = 0; k < fields.size(); ++k) {
    const std::string& name = table.names[fields[k]];
    numeric[k] = !name.empty() && name.back() == '#';
  }
  // The keys are worked out once per record and not in each comparison. They lie record by record:
  // with 2 sort fields, the fourth record has its keys at 6 and 7.
  for (size_t r = 0; r < n; ++r) {
    for (size_t k = 0; k < fields.size(); ++k) {
      std::string_view v = table.value(r, fields[k]);
      if (numeric[k]) {
        numberKeys[r * fields.size() + k] = numericValue(v);
      } else {
        textKeys[r * fields.size() + k] = textSortKey(v);
      }
    }
  }
  std::vector<int> order(n);
  for (size_t r = 0; r < n; ++r)
    order[r] = static_cast<int>(r + 1);
  const size_t m = fields.size();
  // The order holds record numbers from 1, hence the a - 1. A later sort field decides only when
  // the earlier ones are equal, and records equal in all of them keep the order of the CSV file
  // because the sort is stable.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    size_t ia = static_cast<size_t>(a - 1) * m, ib = static_cast<size_t>(b - 1) * m;
    for (size_t k = 0; k < m; ++k) {
      if (numeric[k]) {
        double x = numberKeys[ia + k], y = numberKeys[ib + k];
        if (x != y) return x < y;
      } else {
        int c = textKeys[ia + k].compare(textKeys[ib + k]);
        if (c != 0) return c < 0;
      }
    }
    return false;
  });
  return order;
}

// --- file layouts ---------------------------------------------------------

std::string headerBytes(const DataSetTable& table) {
  std::string out;
  // Two lines per field, its name and its length; a field ZIP of length 5 gives "ZIP", CR LF, "5",
  // CR LF. The byte 1A behind them is the DOS end-of-file mark.
  for (size_t f = 0; f < table.names.size(); ++f) {
    out += table.names[f];
    out += "\r\n";
    out += std::to_string(table.lengths[f]);
    out += "\r\n";
  }
  out += '\x1a';
  return out;
}

void appendRecord(std::string& out, const DataSetTable& table, size_t record) {
  for (size_t f = 0; f < table.lengths.size(); ++f) {
    std::string_view v = table.value(record, f);
    out += v;
    // Relies on no value being longer than its field, which TableBuilder ensures; otherwise the
    // unsigned subtraction would wrap to a huge count. With lengths 5 and 3, "Ann" and "7" give
    // "Ann  7  " and the closing blank, 9 bytes.
    out.append(static_cast<size_t>(table.lengths[f]) - v.size(), ' ');
  }
  out += ' ';  // the byte behind the fields, which no reader looks at
}

std::string indexBytes(const std::vector<int>& order, size_t fieldCount) {
  const size_t entry = static_cast<size_t>(indexEntryLength(static_cast<int>(fieldCount)));
  std::string out;
  out.reserve((order.size() + 1) * entry);
  char number[8];
  for (int r : order) {
    out.append(entry - 4, ' ');  // a blank mark: a live entry
    // Right-aligned in four places, so record 25 is written as two blanks and 25. The limit of
    // 9999 records keeps the number from needing a fifth.
    std::snprintf(number, sizeof number, "%4d", r);
    out.append(number, 4);
  }
  // One more entry of full length ends the index, so an empty set still has an index of one entry.
  out += '\\';
  out.append(entry - 1, ' ');
  return out;
}

std::vector<int> parseLengths(std::string_view list) {
  std::vector<int> lengths;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    std::string_view item =
        trimSpaces(list.substr(start, comma == std::string_view::npos ? comma : comma - start));
    // At most 5 digits keeps std::stoi in range. Anything else becomes 0 and is refused by the
    // same test as a real 0, including the empty item behind a trailing comma as in "10,5,".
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

// --- the set on disk ------------------------------------------------------

DataSetPath dataSetPath(std::string_view argument) {
  std::string_view name = argument;
  DataSetPath out;
  std::string drive;
  if (argument.size() >= 2 && argument[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(argument[0]))) {
    drive = std::string(argument.substr(0, 2));
    std::string dir;
    if (!driveDirectory(argument[0], dir)) {
      char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(argument[0])));
      throw ImportError("the drive " + std::string(1, letter) +
                        ": is not mapped to a directory (TABULON_DRIVE_" + std::string(1, letter) +
                        ")");
    }
    out.directory = dir;
    name = argument.substr(2);
  } else {
    size_t slash = argument.rfind('/');
    if (slash != std::string_view::npos) {
      // The slash stays with the directory, so that "/ADDR" gives "/" and not an empty path.
      out.directory = std::string(argument.substr(0, slash + 1));
      name = argument.substr(slash + 1);
    } else {
      out.directory = ".";
    }
  }
  // The name as the program's typed names are: code page 437 bytes.
  std::string base;
  // After a drive letter the name is not split at slashes, so "C:SUB/ADDR" is refused here.
  bool valid = !name.empty() && name.find('/') == std::string_view::npos;
  for (size_t i = 0; valid && i < name.size();) {
    Utf8Char c = decodeUtf8(name, i);
    int byte = c.size == 0         ? -1
               : c.codePoint < 128 ? static_cast<int>(c.codePoint)
                                   : cp437FromUnicode(c.codePoint);
    valid = byte > 0 && isDosNameChar(static_cast<unsigned char>(byte));
    // Only ASCII letters are raised; bytes from 128 up stay as they are. The limit of 8 below
    // counts these bytes, so an accented letter takes one place although it is longer in UTF-8.
    if (valid) base += static_cast<char>(byte < 128 ? std::toupper(byte) : byte);
    i += c.size == 0 ? 1 : c.size;
  }
  if (!valid || base.size() > 8) {
    throw ImportError(quote(name.empty() ? argument : name) +
                      " is no data set name: 1 to 8 letters, digits or !#$%&'()-@^_`{}~, "
                      "without extension");
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(out.directory, ec)) {
    throw ImportError("the directory " + quote(out.directory.string()) + " does not exist");
  }
  out.base = base;
  return out;
}

std::vector<std::string> existingFiles(const DataSetPath& path) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path.directory, ec)) {
    std::string name = entry.path().filename().string();
    for (const char* ext : {".HDR", ".DTA", ".INX"}) {
      if (equalsNoCase(name, path.base + ext)) found.push_back(name);
    }
  }
  // A directory that cannot be opened yields an empty loop, so without this test it would look
  // like one that holds no such set.
  if (ec) throw ImportError(systemError("cannot list", path.directory.string(), ec.value()));
  std::sort(found.begin(), found.end());
  return found;
}

namespace {

// The files of an existing set that --force may replace; without it an
// existing set is refused.
std::vector<std::string> existingToReplace(const DataSetPath& path, bool force) {
  std::vector<std::string> existing = existingFiles(path);
  if (existing.empty()) return existing;
  if (!force) {
    std::string names;
    for (const std::string& n : existing) {
      names += (names.empty() ? "" : ", ") + n;
    }
    throw ImportError("the data set " + path.base + " exists (" + names + "); --force replaces it");
  }
  for (const std::string& n : existing) {
    std::error_code ec;
    // The is_regular_file test also fails on a directory of that name and on an entry that cannot
    // be examined; in both cases the whole replacement is refused.
    if (!std::filesystem::is_regular_file(path.directory / n, ec)) {
      throw ImportError(quote((path.directory / n).string()) + " is no file; not replaced");
    }
  }
  return existing;
}

}  // namespace

void writeDataSet(const DataSetPath& path, const DataSetTable& table, bool force) {
  // Called for its refusal alone, before any temporary file is made; the list is fetched anew
  // below.
  existingToReplace(path, force);

  const std::string names[3] = {path.base + ".HDR", path.base + ".DTA", path.base + ".INX"};
  tools::TempFile header(path.directory, names[0]);
  tools::TempFile data(path.directory, names[1]);
  tools::TempFile index(path.directory, names[2]);

  header.write(headerBytes(table));
  header.finish();
  std::string record;
  // One record is laid out at a time in a reused buffer, so the data file is never held in memory
  // as a whole.
  for (size_t r = 0; r < table.recordCount(); ++r) {
    record.clear();
    appendRecord(record, table, r);
    data.write(record);
  }
  data.finish();
  index.write(indexBytes(table.order, table.names.size()));
  index.finish();

  // Checked again: the set may have appeared while the files were written.
  std::vector<std::filesystem::path> olds;
  // The old files are passed under the names they have on disk. Where letter case matters,
  // addr.hdr is a different file from ADDR.HDR and would not be replaced by the new name alone.
  for (const std::string& old : existingToReplace(path, force))
    olds.push_back(path.directory / old);
  std::vector<std::filesystem::path> finals;
  for (const std::string& n : names)
    finals.push_back(path.directory / n);
  // All three files are finished before this call, so no target name is touched while one of them
  // is still being written.
  tools::replaceFileSet({&header, &data, &index}, finals, olds);
}

// --- the command ----------------------------------------------------------

namespace {

constexpr std::string_view kUsage =
    "Usage: tabulon-import [OPTION]... CSVFILE DATASET\n"
    "Builds the data set DATASET.HDR, DATASET.DTA and DATASET.INX from a CSV file\n"
    "(CSVFILE - reads standard input).\n"
    "\n"
    "The first row names the fields (a name ending in # marks a numeric field);\n"
    "every further row is a record. The text is converted to code page 437.\n"
    "\n"
    "  --lengths L1,L2,...  the field lengths (1 to 32766 each), one per field;\n"
    "                       otherwise each field is as long as its longest value\n"
    "  --cut                cut values longer than their field instead of refusing\n"
    "  --from ENCODING      the file's encoding (UTF-8 unless a UTF-16 byte order\n"
    "                       mark says otherwise), such as WINDOWS-1252, ISO-8859-1,\n"
    "                       ISO-8859-15, CP437, CP850 or UTF-16\n"
    "  --replace            write characters code page 437 lacks as the nearest it\n"
    "                       has (a for \xC4\x81, EUR for \xE2\x82\xAC), or ? where there is none\n"
    "  --join-lines         a line break inside a quoted value becomes one blank\n"
    "  --sort F1,F2,...     order the index by these fields (names or numbers)\n"
    "  --force              replace an existing data set of that name\n"
    "  --help               show this text\n"
    "\n"
    "DATASET may have a directory or a drive letter (TABULON_DRIVE_<letter>) in\n"
    "front; its name is 1 to 8 letters, digits or !#$%&'()-@^_`{}~, without\n"
    "extension. Every problem of the file is reported (the first 20 in full).\n"
    "Exit status: 0 done, 1 refused, 2 wrong usage.\n";

void report(std::ostream& err, const ProblemList& problems, const std::string* fatal) {
  reportProblems(err, kProgram, problems);
  if (fatal != nullptr) err << kProgram << ": " << terminalSafe(*fatal) << "\n";
  if (problems.invalidUtf8) {
    err << kProgram
        << ": hint: the file may not be UTF-8; --from names its encoding "
           "(such as --from WINDOWS-1252)\n";
  }
  if (problems.notInCodePage) {
    err << kProgram
        << ": hint: --replace writes such characters as the nearest ones code page "
           "437 has\n";
  }
  if (problems.lineBreak) {
    err << kProgram << ": hint: --join-lines makes a line break inside a value one blank\n";
  }
}

// Items are not trimmed or checked here; sortOrder does both.
std::vector<std::string> splitList(std::string_view list) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    items.emplace_back(list.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

}  // namespace

int importMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const tools::ProgressSettings& progressSettings) {
  auto usageError = [&](const std::string& message) {
    err << kProgram << ": " << terminalSafe(message) << "\nTry '" << kProgram << " --help'.\n";
    return 2;
  };
  ImportOptions options;
  std::string lengthList;
  bool haveLengths = false;
  std::vector<std::string> names;
  bool optionsEnded = false;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    // Options with a value: "--name value" or "--name=value".
    auto valueOf = [&](std::string_view option, std::string& value) {
      if (a == option) {
        // Returns -1 when the value is missing, 0 when the argument is another option and 1 when a
        // value was found. In the "--name value" form it also moves k past the value, so the loop
        // does not take that for a file name.
        if (k + 1 == args.size()) return -1;
        value = args[++k];
        return 1;
      }
      if (a.size() > option.size() && a.compare(0, option.size(), option) == 0 &&
          a[option.size()] == '=') {
        value = a.substr(option.size() + 1);
        return 1;
      }
      return 0;
    };
    std::string value;
    int got = 0;
    // A lone "-" is shorter than 2 characters and so counts as a file name, which means standard
    // input.
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      names.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    } else if (a == "--cut") {
      options.cut = true;
    } else if (a == "--force") {
      options.force = true;
    } else if (a == "--replace") {
      options.convert.replace = true;
    } else if (a == "--join-lines") {
      options.convert.joinLines = true;
    } else if ((got = valueOf("--lengths", value)) != 0) {
      if (got < 0) return usageError("--lengths needs a list of lengths");
      lengthList = value;
      // Recorded apart from the text so that "--lengths=" with nothing behind it reaches
      // parseLengths and is refused, instead of passing for no option at all.
      haveLengths = true;
    } else if ((got = valueOf("--from", value)) != 0) {
      if (got < 0 || value.empty()) return usageError("--from needs an encoding");
      options.encoding = value;
    } else if ((got = valueOf("--sort", value)) != 0) {
      if (got < 0 || value.empty()) return usageError("--sort needs a list of fields");
      options.sortFields = splitList(value);
    } else {
      return usageError("unknown option " + a);
    }
  }
  if (names.size() != 2) return usageError("needs a CSV file and a data set name");

  ProblemList problems;
  tools::Progress progress(err, kProgram, "records read", progressSettings);
  int fd = -1;
  try {
    // Done inside the try block, so a bad list of lengths ends with status 1 like other refusals,
    // not with 2.
    if (haveLengths) options.lengths = parseLengths(lengthList);
    DataSetPath path = dataSetPath(names[1]);
    existingToReplace(path, options.force);  // before the work of reading
    InputDecoder decoder(options.encoding);
    const std::string& input = names[0];
    fd = input == "-" ? 0 : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ImportError(systemError("cannot read", input, errno));
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      throw ImportError(systemError("cannot read", input, EISDIR));
    }

    TableBuilder builder(options, problems);
    CsvParser parser(
        [&](CsvRow& row) {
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
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw ImportError(systemError("cannot read", input, errno));
      text.clear();
      bool atEnd = n == 0;
      try {
        // Called once more with no bytes at the end of the file, so that an unfinished character
        // waiting in the decoder is refused and not lost.
        decoder.decode(std::string_view(chunk.data(), static_cast<size_t>(n)), text, atEnd);
      } catch (const ImportError& e) {
        // decode has appended what it converted before the bad bytes. Parsing that first moves the
        // parser's line count to the place of the failure.
        parser.feed(text);
        throw ImportError("line " + std::to_string(parser.line()) + ": " + e.what());
      }
      parser.feed(text);
      if (atEnd) break;
    }
    // Standard input, descriptor 0, is not closed. Setting fd to -1 keeps the handler below from
    // closing the file a second time.
    if (fd > 0) ::close(fd);
    fd = -1;
    parser.finish();
    DataSetTable table = builder.finish();
    // Tested only after both finish calls, since each of them can still add a problem: an unclosed
    // quote or field lengths that add up to too much.
    if (problems.total > 0) {
      progress.erase();
      report(err, problems, nullptr);
      return 1;
    }
    writeDataSet(path, table, options.force);
    progress.erase();
    if (table.cutValues > 0) {
      err << kProgram << ": warning: " << table.cutValues
          << (table.cutValues == 1 ? " value" : " values")
          << " cut to the field's length (the first at " << terminalSafe(table.firstCut) << ")\n";
    }
    if (table.replacedValues > 0) {
      err << kProgram << ": " << table.replacedValues
          << (table.replacedValues == 1 ? " value" : " values")
          << " changed to fit code page 437 (--replace), the first:\n";
      for (const std::string& r : table.firstReplaced)
        err << kProgram << ":   " << terminalSafe(r) << "\n";
    }
    // Starts at 1 for the byte behind the fields that appendRecord writes, so lengths 12 and 16
    // are reported as record length 29.
    long long recordLength = 1;
    for (int length : table.lengths) {
      recordLength += length;
    }
    const size_t records = table.recordCount();
    out << kProgram << ": " << terminalSafe(utf8FromCp437(path.base)) << ": " << records
        << (records == 1 ? " record, " : " records, ") << table.names.size()
        << (table.names.size() == 1 ? " field" : " fields") << ", record length " << recordLength
        << "\n";
    return 0;
  } catch (const std::exception& e) {
    if (fd > 0) ::close(fd);
    progress.erase();
    std::string message = e.what();
    // The problems collected so far are printed before the error that ended the run, so they are
    // not lost when a later row stops the import.
    report(err, problems, &message);
    return 1;
  }
}

}  // namespace tabulon::import
