/*
 * Computes the built-in functions that formulas may call, and does the work they need before the
 * first record. A table ties each name to its argument limits, its compute function and, where
 * constant arguments need checking, a prepare step. That step leaves a formatter in call.prepared,
 * which the compute function casts back to the same type without a check, so it has to run first.
 * Group functions take another path: prepareGroup walks all records, then callGroup just looks
 * results up. Mistakes in the formula raise FormulaError with a column, unsuitable values raise
 * ValueError.
 */
#include "tools/import/formula_functions.h"

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "platform/cp437.h"
#include "tools/import/number_pattern.h"

namespace tabulon::import {

namespace {

using T = FormulaValue::Type;
// ICU counts time in milliseconds from 1970-01-01 GMT, so day 1 times this is midnight at the
// start of 1970-01-02.
constexpr double kMsPerDay = 86400000.0;
constexpr int kMany = 255;  // "any number of arguments"

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// fromUTF8 puts U+FFFD in place of malformed bytes, so broken input gives a changed text rather
// than an error.
icu::UnicodeString unicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// Counts from 0 like the argument index: 0 gives "1st", 6 gives "7th".
std::string ordinal(size_t n) {
  static const char* const kWords[] = {"1st", "2nd", "3rd", "4th", "5th", "6th"};
  return n < 6 ? kWords[n] : std::to_string(n + 1) + "th";
}

std::string argName(const FormulaNode& call, size_t arg) {
  return std::string(call.function->name) + "'s " + ordinal(arg) + " argument";
}

// Evaluates the argument anew on each call and does not check n, so callers compare an optional
// argument's index with args.size() first.
FormulaValue arg(const FormulaNode& call, FormulaEvaluator& ev, size_t n) {
  return ev.eval(*call.args[n]);
}

// The conversions of an argument; its name is made only for a message.
Decimal numberArg(const FormulaNode& call, const FormulaValue& v, size_t n) {
  if (v.type == T::Number) return v.number;
  return numberOf(v, argName(call, n));
}

bool truthArg(const FormulaNode& call, const FormulaValue& v, size_t n) {
  if (v.type == T::Boolean) return v.boolean;
  return truthOf(v, argName(call, n));
}

std::string textArg(const FormulaNode& call, FormulaEvaluator& ev, size_t n) {
  return textOf(arg(call, ev, n));
}

// A count of characters: a whole number from 0.
size_t countArg(const FormulaNode& call, FormulaEvaluator& ev, size_t n, long long least = 0) {
  FormulaValue v = arg(call, ev, n);
  Decimal d = numberArg(call, v, n);
  std::optional<long long> whole = d.toInteger();
  if (!d.isInteger() || !whole || *whole < least) {
    throw ValueError(argName(call, n) + " needs a whole number from " + std::to_string(least) +
                     ", not " + describe(v));
  }
  // The cap of 2^40 lets callers add two counts, as MID does with from + n, without overflowing a
  // 64-bit size_t.
  return static_cast<size_t>(std::min<long long>(*whole, 1LL << 40));
}

// The byte offsets of the characters of a UTF-8 text, and its end.
std::vector<size_t> characterStarts(std::string_view s) {
  // Holds one entry more than there are characters: "aé" gives 0, 1, 3 and an empty text gives
  // just 0. Callers take size() - 1 as the character count and may index the end like any start.
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size();) {
    starts.push_back(i);
    Utf8Char c = decodeUtf8(s, i);
    // A size of 0 would stall the loop, so such a byte counts as one character.
    i += c.size == 0 ? 1 : c.size;
  }
  starts.push_back(s.size());
  return starts;
}

// The constant text a call needs at `n` (a pattern, a locale), checked when
// the formula is bound.
const std::string& constantText(const FormulaNode& call, size_t n, std::string_view what) {
  // The result refers into the argument's node and lives as long as that node does.
  const FormulaNode& a = *call.args[n];
  if (a.kind != FormulaNode::Kind::Text) {
    throw FormulaError(a.column, std::string(call.function->name) + "'s " + std::string(what) +
                                     " must be text in quotes");
  }
  return a.text;
}

// Without an argument at n the fallback is checked in its place, and an error then points at the
// call instead of the argument.
icu::Locale checkedLocale(const FormulaNode& call, size_t n, std::string_view fallback) {
  std::string name = n < call.args.size() ? constantText(call, n, "locale") : std::string(fallback);
  const size_t column = n < call.args.size() ? call.args[n]->column : call.column;
  // Both spellings are accepted: de-DE becomes de_DE before ICU reads it, and a message shows the
  // changed form.
  std::replace(name.begin(), name.end(), '-', '_');
  icu::Locale locale(name.c_str());
  // ICU takes any name; a language or region it has no code for is refused.
  const std::string country = locale.getCountry();
  // The region is tested just when one is given, so a bare language such as "de" passes.
  if (locale.isBogus() || name.empty() || locale.getLanguage()[0] == '\0' ||
      locale.getISO3Language()[0] == '\0' ||
      (!country.empty() && locale.getISO3Country()[0] == '\0')) {
    throw FormulaError(column, "\"" + name + "\" is no locale (such as de_DE, en_US or fr_CH)");
  }
  return locale;
}

// ---- conditions

FormulaValue callIf(const FormulaNode& call, FormulaEvaluator& ev) {
  // Only the branch taken is evaluated.
  if (truthArg(call, arg(call, ev, 0), 0)) return arg(call, ev, 1);
  return call.args.size() > 2 ? arg(call, ev, 2) : FormulaValue();
}

// Stops at the first false argument; those after it are not evaluated, so an error in them does
// not surface.
FormulaValue callAnd(const FormulaNode& call, FormulaEvaluator& ev) {
  for (size_t i = 0; i < call.args.size(); ++i)
    if (!truthArg(call, arg(call, ev, i), i)) return FormulaValue::ofBoolean(false);
  return FormulaValue::ofBoolean(true);
}

// Stops at the first true argument, leaving the rest unevaluated as callAnd does.
FormulaValue callOr(const FormulaNode& call, FormulaEvaluator& ev) {
  for (size_t i = 0; i < call.args.size(); ++i)
    if (truthArg(call, arg(call, ev, i), i)) return FormulaValue::ofBoolean(true);
  return FormulaValue::ofBoolean(false);
}

FormulaValue callNot(const FormulaNode& call, FormulaEvaluator& ev) {
  return FormulaValue::ofBoolean(!truthArg(call, arg(call, ev, 0), 0));
}

FormulaValue callIsBlank(const FormulaNode& call, FormulaEvaluator& ev) {
  FormulaValue v = arg(call, ev, 0);
  // A text that is empty or holds nothing but spaces counts as blank; a tab or another character
  // makes it non-blank.
  bool blank = v.type == T::Blank ||
               (v.type == T::Text && v.text.find_first_not_of(' ') == std::string::npos);
  return FormulaValue::ofBoolean(blank);
}

// ---- text

FormulaValue callTrim(const FormulaNode& call, FormulaEvaluator& ev) {
  // Blanks at both ends dropped, runs of blanks inside made one.
  std::string in = textArg(call, ev, 0);
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    // A space is kept only after a non-space, so "  a  b " becomes "a b " here. At most one space
    // can be left at the end, which is why a single pop_back finishes the job.
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return FormulaValue::ofText(std::move(out));
}

// Lets foldCase and compareText skip the conversion to UTF-16; an empty text counts as ASCII.
bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A code point's simple case mapping appended as UTF-8.
void appendMapped(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(buf, n, U8_MAX_LENGTH, c, error);
  (void)error;  // a code point from decodeUtf8 always fits
  out.append(buf, static_cast<size_t>(n));
}

// Each code point's simple case mapping; ICU's full mapping where a
// character changes into more than one (ß into SS).
FormulaValue mapCase(const FormulaNode& call, FormulaEvaluator& ev, bool upper) {
  std::string s = textArg(call, ev, 0);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const char ascii = s[i];
    if (static_cast<unsigned char>(ascii) < 0x80) {
      // ASCII letters of the two cases lie 32 apart: 'a' is 97 and 'A' is 65. Doing them here
      // spares most plain texts a Unicode lookup.
      out += upper && ascii >= 'a' && ascii <= 'z'    ? static_cast<char>(ascii - 32)
             : !upper && ascii >= 'A' && ascii <= 'Z' ? static_cast<char>(ascii + 32)
                                                      : ascii;
      ++i;
      continue;
    }
    Utf8Char c = decodeUtf8(s, i);
    const auto cp = static_cast<UChar32>(c.codePoint);
    const UChar32 mapped = upper ? u_toupper(cp) : u_tolower(cp);
    // A character that should change but whose simple mapping is itself needs the full mapping,
    // which may be longer. Then the whole text is converted again from its start and what out
    // holds so far is dropped. Bytes that do not decode take this way too.
    if (c.size == 0 ||
        (mapped == cp && u_hasBinaryProperty(cp, upper ? UCHAR_CHANGES_WHEN_UPPERCASED
                                                       : UCHAR_CHANGES_WHEN_LOWERCASED))) {
      icu::UnicodeString u = unicode(s);
      // The root locale keeps the result independent of the machine's default; under Turkish rules
      // "i" would get a dotted capital.
      return FormulaValue::ofText(
          utf8(upper ? u.toUpper(icu::Locale::getRoot()) : u.toLower(icu::Locale::getRoot())));
    }
    appendMapped(out, mapped);
    i += c.size;
  }
  return FormulaValue::ofText(std::move(out));
}

FormulaValue callUpper(const FormulaNode& call, FormulaEvaluator& ev) {
  return mapCase(call, ev, true);
}

FormulaValue callLower(const FormulaNode& call, FormulaEvaluator& ev) {
  return mapCase(call, ev, false);
}

FormulaValue callProper(const FormulaNode& call, FormulaEvaluator& ev) {
  // A letter after any other character a capital, the others small.
  const std::string in = textArg(call, ev, 0);
  std::string out;
  out.reserve(in.size());
  bool inWord = false;
  for (size_t i = 0; i < in.size();) {
    const char ascii = in[i];
    if (static_cast<unsigned char>(ascii) < 0x80) {
      const bool letter = (ascii >= 'a' && ascii <= 'z') || (ascii >= 'A' && ascii <= 'Z');
      // Has a meaning only for letters; the expression below tests letter first.
      const bool small = ascii >= 'a';
      // When inWord equals small the letter already has the right case: small inside a word,
      // capital at its start. So "o'NEIL" becomes "O'Neil": the apostrophe ends the word, and the
      // N after it stays a capital.
      out += !letter           ? ascii
             : inWord == small ? ascii
             : small           ? static_cast<char>(ascii - 32)
                               : static_cast<char>(ascii + 32);
      inWord = letter;
      ++i;
      continue;
    }
    Utf8Char c = decodeUtf8(in, i);
    // A byte that does not decode is copied as it is and ends the word.
    if (c.size == 0) {
      out += in[i++];
      inWord = false;
      continue;
    }
    const auto cp = static_cast<UChar32>(c.codePoint);
    const bool letter = u_isalpha(cp);
    // Title case differs from upper case for a few letters that stand for a pair: ǆ becomes ǅ, not
    // Ǆ.
    appendMapped(out, letter ? (inWord ? u_tolower(cp) : u_totitle(cp)) : cp);
    inWord = letter;
    i += c.size;
  }
  return FormulaValue::ofText(std::move(out));
}

FormulaValue callLeft(const FormulaNode& call, FormulaEvaluator& ev) {
  std::string s = textArg(call, ev, 0);
  // The count defaults to one character, as in callRight.
  size_t n = call.args.size() > 1 ? countArg(call, ev, 1) : 1;
  std::vector<size_t> starts = characterStarts(s);
  // For "né" and a count of 5, starts is 0, 1, 3 and the index is min(5, 2) = 2, so the cut is at
  // byte 3 and the whole text comes back. Cutting at a character's start keeps the UTF-8 intact.
  return FormulaValue::ofText(s.substr(0, starts[std::min(n, starts.size() - 1)]));
}

FormulaValue callRight(const FormulaNode& call, FormulaEvaluator& ev) {
  std::string s = textArg(call, ev, 0);
  size_t n = call.args.size() > 1 ? countArg(call, ev, 1) : 1;
  std::vector<size_t> starts = characterStarts(s);
  size_t chars = starts.size() - 1;
  // For "né" and a count of 1, chars is 2 and starts[1] is 1, which leaves "é". A count of 0 picks
  // the end entry and gives an empty text.
  return FormulaValue::ofText(s.substr(starts[chars - std::min(n, chars)]));
}

FormulaValue callMid(const FormulaNode& call, FormulaEvaluator& ev) {
  std::string s = textArg(call, ev, 0);
  // Positions count from 1 in formulas and from 0 here; the least value of 1 keeps the subtraction
  // from wrapping around.
  size_t from = countArg(call, ev, 1, 1) - 1;
  size_t n = countArg(call, ev, 2);
  std::vector<size_t> starts = characterStarts(s);
  size_t chars = starts.size() - 1;
  // Has to come before the lookups below, as from may lie far beyond the entries of starts.
  if (from >= chars) return FormulaValue();
  // MID("abcde", 2, 3) has from = 1 and end = 4, giving "bcd"; a count that runs past the text is
  // cut at its end.
  size_t end = std::min(chars, from + n);
  return FormulaValue::ofText(s.substr(starts[from], starts[end] - starts[from]));
}

FormulaValue callLen(const FormulaNode& call, FormulaEvaluator& ev) {
  std::string s = textArg(call, ev, 0);
  return FormulaValue::ofNumber(
      Decimal::ofInt(static_cast<long long>(characterStarts(s).size() - 1)));
}

FormulaValue callSubstitute(const FormulaNode& call, FormulaEvaluator& ev) {
  std::string s = textArg(call, ev, 0);
  const std::string from = textArg(call, ev, 1);
  const std::string to = textArg(call, ev, 2);
  // 0 stands for every occurrence. A given number cannot collide with it, as countArg refuses
  // anything below 1.
  const size_t only = call.args.size() > 3 ? countArg(call, ev, 3, 1) : 0;
  // An empty search text would be found at the same place again and again without moving on, so
  // the loop below would not end.
  if (from.empty()) return FormulaValue::ofText(std::move(s));
  std::string out;
  size_t seen = 0;
  size_t at = 0;
  // The search resumes after the match, so matches do not overlap and the replacement is not
  // searched: "aaaa" holds "aa" twice.
  for (size_t found; (found = s.find(from, at)) != std::string::npos; at = found + from.size()) {
    out.append(s, at, found - at);
    ++seen;
    // Occurrences other than the chosen one are written back unchanged: SUBSTITUTE("a-b-c", "-",
    // "+", 2) gives "a-b+c".
    out += only == 0 || seen == only ? to : from;
  }
  out.append(s, at, std::string::npos);
  return FormulaValue::ofText(std::move(out));
}

// ---- numbers

FormulaValue callValue(const FormulaNode& call, FormulaEvaluator& ev) {
  FormulaValue v = arg(call, ev, 0);
  // Blanks and numbers pass through; a text must parse as a Decimal, and other types end in the
  // error below.
  if (v.type == T::Blank || v.type == T::Number) return v;
  if (v.type == T::Text) {
    if (std::optional<Decimal> n = Decimal::parse(v.text)) return FormulaValue::ofNumber(*n);
  }
  throw ValueError("VALUE cannot read " + describe(v) +
                   " as a number (digits with a point, such as -1234.5)");
}

FormulaValue callRound(const FormulaNode& call, FormulaEvaluator& ev) {
  Decimal n = numberArg(call, arg(call, ev, 0), 0);
  long long digits = 0;
  if (call.args.size() > 1) {
    FormulaValue d = arg(call, ev, 1);
    Decimal places = numberArg(call, d, 1);
    // The range is tested on the Decimal itself, so by the time digits is converted it is whole
    // and small enough for an int.
    if (!places.isInteger() || places.compare(Decimal::ofInt(18)) > 0 ||
        places.compare(Decimal::ofInt(-37)) < 0) {
      throw ValueError(argName(call, 1) + " needs a whole number from -37 to 18, not " +
                       describe(d));
    }
    digits = *places.toInteger();
  }
  return FormulaValue::ofNumber(n.rounded(static_cast<int>(digits)));
}

// ---- formats

// TEXT's formatter, made once for the call: a number pattern has a 0 or #
// outside quotes, any other a date pattern.
struct TextFormat {
  std::string pattern;
  // Formatted days, as the same dates come again and again.
  mutable std::unordered_map<long long, std::string> days;
  // One of number and date is set, never both; callText chooses by whether number is null.
  std::unique_ptr<NumberPattern> number;
  std::unique_ptr<icu::SimpleDateFormat> date;
};

// A quote toggles the state, so a doubled quote leaves it as it was. "#,##0.00" is a number
// pattern, while "'No. 0' yyyy" is not, its 0 being quoted.
bool isNumberPattern(std::string_view pattern) {
  bool quoted = false;
  for (char c : pattern) {
    if (c == '\'') quoted = !quoted;
    if (!quoted && (c == '0' || c == '#')) return true;
  }
  return false;
}

std::unique_ptr<icu::SimpleDateFormat> dateFormat(const FormulaNode& call, size_t n,
                                                  const icu::Locale& locale) {
  const std::string& pattern = constantText(call, n, "pattern");
  // ICU passes letters it has no field for; they are refused here, as a
  // typing slip ("jjjj" for "yyyy") would otherwise print as it is.
  bool quoted = false;
  bool unknownLetter = false;
  for (char c : pattern) {
    if (c == '\'') quoted = !quoted;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!quoted && letter &&
        std::string_view("GyYuUrQqMLlwWdDFgEecabBhHKkmsSAzZOvVXx").find(c) ==
            std::string_view::npos) {
      unknownLetter = true;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  auto format = std::make_unique<icu::SimpleDateFormat>(unicode(pattern), locale, status);
  // ICU's own refusal and the letter check share one message that points at the pattern argument.
  if (U_FAILURE(status) || unknownLetter) {
    throw FormulaError(call.args[n]->column,
                       "\"" + pattern + "\" is no date pattern (such as d. MMMM yyyy)");
  }
  // Day numbers are whole days in GMT, and another zone could shift a date by one. The formatter
  // takes ownership of the zone, hence the clone of ICU's shared one.
  format->adoptTimeZone(icu::TimeZone::getGMT()->clone());
  // Strict parsing refuses 31 February instead of rolling it over into March, which matters to
  // DATEVALUE.
  format->setLenient(false);
  return format;
}

void prepareText(FormulaNode& call) {
  auto format = std::make_shared<TextFormat>();
  format->pattern = constantText(call, 1, "pattern");
  icu::Locale locale = checkedLocale(call, 2, "en_US");
  if (isNumberPattern(format->pattern)) {
    // NumberPattern reports a bad pattern without knowing where it stands, so the error is turned
    // into one with a column.
    try {
      format->number = std::make_unique<NumberPattern>(format->pattern, locale.getName());
    } catch (const std::invalid_argument&) {
      throw FormulaError(call.args[1]->column,
                         "\"" + format->pattern + "\" is no number pattern (such as #,##0.00)");
    }
  } else {
    format->date = dateFormat(call, 1, locale);
  }
  // callText casts this back to TextFormat, so both have to change together.
  call.prepared = format;
}

FormulaValue callText(const FormulaNode& call, FormulaEvaluator& ev) {
  const auto& format = *static_cast<const TextFormat*>(call.prepared.get());
  FormulaValue v = arg(call, ev, 0);
  if (v.type == T::Blank) return v;
  if (format.number != nullptr) {
    std::optional<Decimal> n;
    if (v.type == T::Number) n = v.number;
    // A text that reads as a number is formatted too; booleans and dates leave n empty and are
    // refused.
    if (v.type == T::Text) n = Decimal::parse(v.text);
    if (!n) {
      throw ValueError("TEXT formats numbers with \"" + format.pattern + "\", not " + describe(v));
    }
    std::string text;
    if (!format.number->format(*n, text)) throw ValueError("TEXT cannot format " + describe(v));
    return FormulaValue::ofText(std::move(text));
  }
  long long day = 0;
  if (v.type == T::Date) {
    day = v.day;
  } else if (v.type != T::Text || !parseIsoDate(v.text, day)) {
    throw ValueError("TEXT formats dates with \"" + format.pattern + "\", not " + describe(v) +
                     " (DATEVALUE makes a date of a text)");
  }
  // try_emplace looks up and inserts in one step: a new day gets an empty string that is filled
  // below, a known one skips ICU.
  auto [known, added] = format.days.try_emplace(day);
  if (added) {
    icu::UnicodeString out;
    format.date->format(static_cast<UDate>(day) * kMsPerDay, out);
    known->second = utf8(out);
  }
  return FormulaValue::ofText(known->second);
}

// The pattern is kept beside the formatter because callDateValue compares it for its shortcut and
// names it in the error.
struct DateReader {
  std::string pattern;
  std::unique_ptr<icu::SimpleDateFormat> format;
};

void prepareDateValue(FormulaNode& call) {
  auto reader = std::make_shared<DateReader>();
  reader->pattern = call.args.size() > 1 ? constantText(call, 1, "pattern") : "yyyy-MM-dd";
  icu::Locale locale = checkedLocale(call, 2, "en_US");
  if (call.args.size() > 1) {
    reader->format = dateFormat(call, 1, locale);
  } else {
    UErrorCode status = U_ZERO_ERROR;
    reader->format = std::make_unique<icu::SimpleDateFormat>(u"yyyy-MM-dd", locale, status);
    // Same zone and strictness as dateFormat sets, so a default pattern yields the same day
    // numbers as one written out.
    reader->format->adoptTimeZone(icu::TimeZone::getGMT()->clone());
    reader->format->setLenient(false);
  }
  call.prepared = reader;
}

FormulaValue callDateValue(const FormulaNode& call, FormulaEvaluator& ev) {
  const auto& reader = *static_cast<const DateReader*>(call.prepared.get());
  FormulaValue v = arg(call, ev, 0);
  if (v.type == T::Blank || v.type == T::Date) return v;
  long long day = 0;
  if (v.type == T::Text) {
    // The usual pattern read without ICU; other spellings of it go on to ICU.
    if (reader.pattern == "yyyy-MM-dd" && parseIsoDate(v.text, day))
      return FormulaValue::ofDate(day);
    icu::UnicodeString text = unicode(v.text);
    icu::ParsePosition pos(0);
    UDate date = reader.format->parse(text, pos);
    // The whole text must be used up; ICU alone would accept "2024-03-05 x" and stop after the
    // date.
    if (pos.getErrorIndex() < 0 && pos.getIndex() == text.length()) {
      // Rounding down keeps times before 1970 on their own day: -43200000 ms is -0.5 days and
      // gives day -1, where truncation would give 0.
      return FormulaValue::ofDate(static_cast<long long>(std::floor(date / kMsPerDay)));
    }
  }
  throw ValueError("DATEVALUE cannot read " + describe(v) + " as a date of the form " +
                   reader.pattern);
}

// Takes the day from the evaluator's settings, not from the clock.
FormulaValue callToday(const FormulaNode&, FormulaEvaluator& ev) {
  return FormulaValue::ofDate(ev.settings().today);
}

void prepareSpellNumber(FormulaNode& call) {
  icu::Locale locale = checkedLocale(call, 1, "en");
  UErrorCode status = U_ZERO_ERROR;
  auto format = std::make_shared<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, locale, status);
  if (U_FAILURE(status)) {
    // The locale is optional, so without one the error points at the call.
    throw FormulaError(call.args.size() > 1 ? call.args[1]->column : call.column,
                       "there are no spelled-out numbers for this locale");
  }
  call.prepared = format;
}

FormulaValue callSpellNumber(const FormulaNode& call, FormulaEvaluator& ev) {
  auto& format = *static_cast<icu::RuleBasedNumberFormat*>(call.prepared.get());
  FormulaValue v = arg(call, ev, 0);
  if (v.type == T::Blank) return v;
  Decimal n = numberArg(call, v, 0);
  icu::UnicodeString out;
  std::optional<long long> whole = n.toInteger();
  // Whole numbers go in as integers and stay exact; 9007199254740993 would lose its last digit as
  // a double. Fractions, and whole numbers beyond long long, take the other branch.
  if (n.isInteger() && whole) {
    format.format(static_cast<int64_t>(*whole), out);
  } else {
    format.format(n.toDouble(), out);
  }
  // Some languages' rules mark where a long word may break (U+00AD).
  out.findAndReplace(icu::UnicodeString(static_cast<UChar>(0xAD)), icu::UnicodeString());
  return FormulaValue::ofText(utf8(out));
}

// ---- groups

FormulaValue callGroup(const FormulaNode& call, FormulaEvaluator& ev) {
  const auto& g = *static_cast<const GroupValues*>(call.prepared.get());
  const uint32_t group = g.groupOf[ev.record()];
  // The record's key could not be evaluated, so it belongs to no group.
  if (group == GroupValues::kNone) return {};
  // place is filled for GROUPINDEX alone; the other two share one value per group.
  if (!g.place.empty()) return FormulaValue::ofNumber(Decimal::ofInt(g.place[ev.record()]));
  return g.perGroup[group];
}

// Names must be in capitals, as findFunction raises just the letters it is given. Compute
// functions index their required arguments unchecked, so a minimum here must cover them. Group
// functions have no prepare step; the last flag marks them.
constexpr FunctionInfo kFunctions[] = {
    {"IF", 2, 3, callIf},
    {"AND", 1, kMany, callAnd},
    {"OR", 1, kMany, callOr},
    {"NOT", 1, 1, callNot},
    {"ISBLANK", 1, 1, callIsBlank},
    {"TRIM", 1, 1, callTrim},
    {"UPPER", 1, 1, callUpper},
    {"LOWER", 1, 1, callLower},
    {"PROPER", 1, 1, callProper},
    {"LEFT", 1, 2, callLeft},
    {"RIGHT", 1, 2, callRight},
    {"MID", 3, 3, callMid},
    {"LEN", 1, 1, callLen},
    {"SUBSTITUTE", 3, 4, callSubstitute},
    {"VALUE", 1, 1, callValue},
    {"ROUND", 1, 2, callRound},
    {"TEXT", 2, 3, callText, prepareText},
    {"DATEVALUE", 1, 3, callDateValue, prepareDateValue},
    {"TODAY", 0, 0, callToday},
    {"SPELLNUMBER", 1, 2, callSpellNumber, prepareSpellNumber},
    {"GROUPSUM", 2, 2, callGroup, nullptr, true},
    {"GROUPCOUNT", 1, 1, callGroup, nullptr, true},
    {"GROUPINDEX", 1, 1, callGroup, nullptr, true},
};

}  // namespace

const FunctionInfo* findFunction(std::string_view name) {
  for (const FunctionInfo& f : kFunctions) {
    // The lengths are compared first because std::equal reads as many characters from f.name as
    // name has.
    if (f.name.size() == name.size() &&
        std::equal(name.begin(), name.end(), f.name.begin(),
                   [](char a, char b) { return (a >= 'a' && a <= 'z' ? a - 32 : a) == b; })) {
      return &f;
    }
  }
  return nullptr;
}

std::vector<std::string_view> functionNames() {
  std::vector<std::string_view> names;
  for (const FunctionInfo& f : kFunctions)
    names.push_back(f.name);
  return names;
}

void prepareGroup(FormulaNode& call, FormulaEvaluator& ev, size_t records,
                  const std::function<void(size_t record, const ValueError&)>& failed) {
  // The key's text names the group; GROUPSUM adds its first argument.
  const bool sum = call.function->name == "GROUPSUM";
  const bool index = call.function->name == "GROUPINDEX";
  // The key comes last in all three functions; only GROUPSUM has an argument before it.
  const FormulaNode& keyNode = *call.args.back();
  std::unordered_map<std::string, uint32_t> groups;  // key to group number
  std::vector<Decimal> sums;
  std::vector<long long> counts;
  auto values = std::make_shared<GroupValues>();
  // A record keeps kNone unless its key is evaluated below.
  values->groupOf.assign(records, GroupValues::kNone);
  if (index) values->place.resize(records);
  for (size_t r = 0; r < records; ++r) {
    try {
      FormulaValue key = ev.evaluate(keyNode, r);
      // A new key gets the current count of groups as its number, so numbers run 0, 1, 2 without
      // gaps and index counts, sums and perGroup alike. Keys A, B, A give groups 0, 1, 0, and
      // GROUPINDEX places 1, 1, 2.
      auto [at, added] = groups.try_emplace(key.type == T::Text ? std::move(key.text) : textOf(key),
                                            static_cast<uint32_t>(counts.size()));
      if (added) {
        counts.push_back(0);
        sums.emplace_back();
      }
      const uint32_t g = at->second;
      // Set before the amount is read, so a record whose amount fails still belongs to its group
      // and gets its sum.
      values->groupOf[r] = g;
      const long long n = ++counts[g];
      if (index) values->place[r] = static_cast<uint32_t>(n);
      if (sum) {
        Decimal amount = numberArg(call, ev.evaluate(*call.args[0], r), 0);
        try {
          // With keys A, B, A and amounts 5, 7, 3 the sums end as 8 and 7. On overflow the
          // assignment does not happen and the sum keeps its former value.
          sums[g] = sums[g] + amount;
        } catch (const std::overflow_error& e) {
          throw ValueError(std::string("GROUPSUM: ") + e.what());
        }
      }
    } catch (const ValueError& e) {
      // One failing record does not end the pass unless the callback itself throws.
      failed(r, e);
    }
  }
  // GROUPINDEX leaves perGroup empty, since callGroup returns from place before reading it.
  for (size_t g = 0; g < counts.size() && !index; ++g) {
    values->perGroup.push_back(FormulaValue::ofNumber(sum ? sums[g] : Decimal::ofInt(counts[g])));
  }
  call.prepared = values;
}

std::string foldCase(std::string_view utf8Text) {
  // For ASCII the default folding is just A-Z to a-z, so both ways agree; other texts may grow, as
  // ß folds to ss.
  if (isAscii(utf8Text)) {
    std::string out(utf8Text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  return utf8(unicode(utf8Text).foldCase());
}

// Returns -1, 0 or 1 by order without regard to case. In the ASCII branch "abc" sorts before
// "ABD", and a text before any longer one that starts with it.
int compareText(std::string_view a, std::string_view b) {
  if (isAscii(a) && isAscii(b)) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      char x = lower(a[i]);
      char y = lower(b[i]);
      if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  }
  int c = unicode(a).caseCompare(unicode(b), U_FOLD_CASE_DEFAULT);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace tabulon::import
