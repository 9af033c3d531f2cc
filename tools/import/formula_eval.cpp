/*
 * Computes a formula's value for one record at a time from its syntax tree. bindFormula has to run
 * first, because evaluation reads the field indexes and function pointers it stores in the nodes;
 * prepareGroups comes next, while the whole record set can be walked, and then evaluate once for
 * each record. evaluate stores the record number in the evaluator, and the recursive eval and the
 * functions it calls read it from there. Operators bring their operands to a common kind through
 * numberOf, textOf and compareValues. What a formula gets wrong in itself is thrown as
 * FormulaError while binding, what a record's values get wrong as ValueError while evaluating.
 */
#include "tools/import/formula_eval.h"

#include <algorithm>
#include <stdexcept>

#include "tools/import/formula_functions.h"

namespace tabulon::import {

FormulaValue FormulaValue::ofNumber(Decimal n) {
  FormulaValue v;
  v.type = Type::Number;
  v.number = n;
  return v;
}

// Empty text becomes Blank, so a Text value made here has at least one character, and an empty
// result counts as 0, as "" or as false, depending on who asks.
FormulaValue FormulaValue::ofText(std::string t) {
  FormulaValue v;
  v.type = t.empty() ? Type::Blank : Type::Text;
  v.text = std::move(t);
  return v;
}

FormulaValue FormulaValue::ofBoolean(bool b) {
  FormulaValue v;
  v.type = Type::Boolean;
  v.boolean = b;
  return v;
}

FormulaValue FormulaValue::ofDate(long long day) {
  FormulaValue v;
  v.type = Type::Date;
  v.day = day;
  return v;
}

// Days from 1970-01-01 and back, by the proleptic Gregorian calendar's eras
// of 400 years.
long long dayOfDate(int year, int month, int day) {
  // Years are taken to begin in March, which puts the leap day at the end: January and February
  // belong to the year before.
  long long y = year - (month <= 2 ? 1 : 0);
  // Division truncates towards zero, so negative years are shifted first to round down; yoe below
  // then stays within 0 to 399.
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  // (153 * m + 2) / 5 gives the days before month m counted from March: 0, 31, 61 and so on.
  long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is
  // 719468, and the result is day 0.
  return era * 146097 + doe - 719468;
}

std::string isoDate(long long z) {
  z += 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. Day 0 gives doe 135080, less 92, plus 3, which
  // is 134991, and so yoe 369.
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Undoes the month formula of dayOfDate: doy 306 gives mp 10 and d 1, then month 1, and the year
  // goes up from 1969 to 1970 since January closes the March year.
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1;
  long long m = mp + (mp < 10 ? 3 : -9);
  if (m <= 2) ++y;
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", y, m, d);
  return buf;
}

bool parseIsoDate(std::string_view text, long long& day) {
  // The fixed length and dashes come first, as the loop below indexes the text without further
  // checks. `day` is written on success alone.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int parts[3] = {0, 0, 0};
  const int starts[3] = {0, 5, 8};
  const int lengths[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (int i = 0; i < lengths[p]; ++i) {
      char c = text[static_cast<size_t>(starts[p] + i)];
      if (c < '0' || c > '9') return false;
      parts[p] = parts[p] * 10 + (c - '0');
    }
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = parts[0];
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month has to be checked before it indexes kDays on the next line. For February a leap year
  // adds one: 2028-02-29 passes, 2027-02-29 does not.
  if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1) return false;
  if (parts[2] > kDays[parts[1] - 1] + (parts[1] == 2 && leap ? 1 : 0)) return false;
  day = dayOfDate(year, parts[1], parts[2]);
  return true;
}

std::string describe(const FormulaValue& v) {
  switch (v.type) {
    case FormulaValue::Type::Blank:
      return "an empty value";
    case FormulaValue::Type::Number:
      return "the number " + v.number.toString();
    case FormulaValue::Type::Text:
      return "the text \"" + v.text + "\"";
    case FormulaValue::Type::Boolean:
      return v.boolean ? "TRUE" : "FALSE";
    case FormulaValue::Type::Date:
      return "the date " + isoDate(v.day);
  }
  return {};
}

// Text counts when it parses as a number, an empty value gives the default Decimal, and TRUE is 1.
// A date is refused, so binary has to deal with dates before it calls this; the message then reads
// like "* needs a number, not the date 2027-02-15".
Decimal numberOf(const FormulaValue& v, std::string_view what) {
  switch (v.type) {
    case FormulaValue::Type::Blank:
      return Decimal();
    case FormulaValue::Type::Number:
      return v.number;
    case FormulaValue::Type::Boolean:
      return Decimal::ofInt(v.boolean ? 1 : 0);
    case FormulaValue::Type::Text:
      if (std::optional<Decimal> n = Decimal::parse(v.text)) return *n;
      break;
    case FormulaValue::Type::Date:
      break;
  }
  throw ValueError(std::string(what) + " needs a number, not " + describe(v));
}

std::string textOf(const FormulaValue& v) {
  switch (v.type) {
    case FormulaValue::Type::Blank:
      return {};
    case FormulaValue::Type::Number:
      return v.number.toString();
    case FormulaValue::Type::Text:
      return v.text;
    case FormulaValue::Type::Boolean:
      return v.boolean ? "TRUE" : "FALSE";
    case FormulaValue::Type::Date:
      return isoDate(v.day);
  }
  return {};
}

// Text is refused even when it spells TRUE, as is a date; an empty value is false.
bool truthOf(const FormulaValue& v, std::string_view what) {
  switch (v.type) {
    case FormulaValue::Type::Boolean:
      return v.boolean;
    case FormulaValue::Type::Number:
      return !v.number.isZero();
    case FormulaValue::Type::Blank:
      return false;
    default:
      break;
  }
  throw ValueError(std::string(what) + " needs a condition (TRUE or FALSE), not " + describe(v));
}

namespace {

// The edit distance (insertions, deletions, changes), for the nearest name.
size_t distance(std::string_view a, std::string_view b) {
  // One row of the usual table is enough: row[j] is the distance from the part of `a` read so far
  // to the first j bytes of `b`. `diagonal` keeps the value from the row before that the
  // assignment to row[j - 1] has overwritten. "AMONT" and "AMOUNT" are 1 apart.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ')
    s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ')
    s.remove_suffix(1);
  return s;
}

// " (did you mean X?)" for the closest candidate not too far off.
std::string nearest(std::string_view name, const std::vector<std::string>& candidates) {
  const std::string folded = foldCase(trimBlanks(name));
  const std::string* best = nullptr;
  size_t bestDistance = 0;
  for (const std::string& c : candidates) {
    size_t d = distance(folded, foldCase(trimBlanks(c)));
    // Strictly less, so the earlier candidate wins a tie.
    if (best == nullptr || d < bestDistance) {
      best = &c;
      bestDistance = d;
    }
  }
  // Up to half the name's length may differ, but never less than 2 is allowed: 2 for a name of 4
  // bytes, 5 for one of 10. Without candidates there is no suggestion.
  if (best == nullptr || bestDistance > std::max<size_t>(2, folded.size() / 2)) return {};
  return " (did you mean " + *best + "?)";
}

void bindNode(FormulaNode& node, const std::vector<FormulaField>& fields,
              const std::vector<std::string>& foldedFields) {
  // Arguments are bound before the call around them. A problem inside them is therefore reported
  // ahead of one with the call itself, and `prepare` at the end finds its arguments bound.
  for (auto& arg : node.args)
    bindNode(*arg, fields, foldedFields);
  if (node.kind == FormulaNode::Kind::Field) {
    const std::string folded = foldCase(trimBlanks(node.text));
    for (size_t f = 0; f < fields.size(); ++f) {
      // The first field of that name wins when two names fold to the same.
      if (foldedFields[f] == folded) {
        node.field = static_cast<int>(f);
        return;
      }
    }
    std::vector<std::string> names;
    for (const FormulaField& f : fields)
      names.push_back(f.name);
    throw FormulaError(node.column, "there is no field " + node.text + nearest(node.text, names));
  }
  if (node.kind != FormulaNode::Kind::Call) return;
  node.function = findFunction(node.text);
  if (node.function == nullptr) {
    std::vector<std::string> names;
    for (std::string_view n : functionNames())
      names.emplace_back(n);
    throw FormulaError(node.column,
                       "there is no function " + node.text + nearest(node.text, names));
  }
  const FunctionInfo& f = *node.function;
  const int given = static_cast<int>(node.args.size());
  if (given < f.minArgs || given > f.maxArgs) {
    auto count = [](int n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); };
    // A maximum above 100 is worded as no maximum. The forms are "1 argument", "2 to 3 arguments"
    // and "at least 1 argument".
    std::string wanted = f.minArgs == f.maxArgs ? count(f.minArgs)
                         : f.maxArgs > 100      ? "at least " + count(f.minArgs)
                                           : std::to_string(f.minArgs) + " to " + count(f.maxArgs);
    throw FormulaError(node.column,
                       std::string(f.name) + " takes " + wanted + ", not " + std::to_string(given));
  }
  if (f.prepare != nullptr) f.prepare(node);
}

}  // namespace

void bindFormula(FormulaNode& root, const std::vector<FormulaField>& fields,
                 const FormulaSettings&) {
  // Folded once here rather than at each field node; the list runs parallel to `fields`, since
  // bindNode uses one index for both.
  std::vector<std::string> folded;
  folded.reserve(fields.size());
  for (const FormulaField& f : fields)
    folded.push_back(foldCase(trimBlanks(f.name)));
  bindNode(root, fields, folded);
}

bool FormulaEvaluator::prepareGroups(
    FormulaNode& node, const std::function<void(size_t record, const ValueError&)>& failed) {
  bool ok = true;
  for (auto& arg : node.args)
    ok = prepareGroups(*arg, failed) && ok;
  // A group call waits until its arguments have succeeded, so a group function nested in another
  // has its values before the outer one needs them.
  if (ok && node.kind == FormulaNode::Kind::Call && node.function->group) {
    bool groupOk = true;
    prepareGroup(node, *this, records_.recordCount(), [&](size_t record, const ValueError& e) {
      groupOk = false;
      failed(record, e);
    });
    ok = groupOk;
  }
  return ok;
}

FormulaValue FormulaEvaluator::eval(const FormulaNode& node) {
  switch (node.kind) {
    case FormulaNode::Kind::Number:
      return FormulaValue::ofNumber(node.number);
    case FormulaNode::Kind::Text:
      return FormulaValue::ofText(node.text);
    case FormulaNode::Kind::Boolean:
      return FormulaValue::ofBoolean(node.boolean);
    case FormulaNode::Kind::Field:
      return records_.value(record_, node.field);
    case FormulaNode::Kind::Call:
      // A function's arithmetic past 38 digits is a value it cannot give.
      try {
        return node.function->call(node, *this);
      } catch (const std::overflow_error& e) {
        throw ValueError(std::string(node.function->name) + ": " + e.what());
      }
    case FormulaNode::Kind::Negate: {
      // A minus sign gives a number whatever it stands before: text "5" becomes -5, and a date is
      // refused by numberOf.
      FormulaValue v = eval(*node.args[0]);
      return FormulaValue::ofNumber(-numberOf(v, "-"));
    }
    case FormulaNode::Kind::Binary:
      return binary(node);
  }
  return {};
}

namespace {

const char* opName(FormulaNode::Op op) {
  using Op = FormulaNode::Op;
  switch (op) {
    case Op::Add:
      return "+";
    case Op::Subtract:
      return "-";
    case Op::Multiply:
      return "*";
    case Op::Divide:
      return "/";
    case Op::Join:
      return "&";
    case Op::Equal:
      return "=";
    case Op::NotEqual:
      return "<>";
    case Op::Less:
      return "<";
    case Op::LessEqual:
      return "<=";
    case Op::Greater:
      return ">";
    case Op::GreaterEqual:
      return ">=";
  }
  return "";
}

// -1, 0 or 1; numbers with numbers, dates with dates, text with text, an
// empty value as 0 or "" beside the other; any other pair is refused.
int compareValues(const FormulaValue& a, const FormulaValue& b, const char* op) {
  using T = FormulaValue::Type;
  T ta = a.type;
  T tb = b.type;
  if (ta == T::Blank && tb == T::Blank) return 0;
  // The empty side takes the other's type, and its untouched members then serve as its value:
  // false beside a Boolean, "" beside text. Text and numbers do not meet here: 12 = "12" is
  // refused, though 12 + "12" adds up, because numberOf parses the text.
  if (ta == T::Blank) ta = tb;
  if (tb == T::Blank) tb = ta;
  if (ta != tb) {
    throw ValueError(std::string(op) + " compares " + describe(a) + " with " + describe(b) +
                     "; VALUE or TEXT makes both numbers or both text");
  }
  switch (ta) {
    case T::Number:
      return numberOf(a, op).compare(numberOf(b, op));
    case T::Date: {
      // An empty value beside a date counts as day 0, which is 1970-01-01.
      long long da = a.type == T::Blank ? 0 : a.day;
      long long db = b.type == T::Blank ? 0 : b.day;
      return da < db ? -1 : da > db ? 1 : 0;
    }
    case T::Boolean:
      return static_cast<int>(a.boolean) - static_cast<int>(b.boolean);
    default:
      return compareText(a.text, b.text);
  }
}

}  // namespace

// A chain of & written into one text, its constant parts not copied first.
void FormulaEvaluator::appendText(const FormulaNode& node, std::string& out) {
  if (node.kind == FormulaNode::Kind::Text) {
    out += node.text;
  } else if (node.kind == FormulaNode::Kind::Binary && node.op == FormulaNode::Op::Join) {
    appendText(*node.args[0], out);
    appendText(*node.args[1], out);
  } else {
    // Anything that is neither constant text nor another & is evaluated whole, an addition for
    // example. Text is then appended directly, sparing the copy that textOf returns.
    FormulaValue v = eval(node);
    if (v.type == FormulaValue::Type::Text) {
      out += v.text;
    } else {
      out += textOf(v);
    }
  }
}

FormulaValue FormulaEvaluator::binary(const FormulaNode& node) {
  using Op = FormulaNode::Op;
  using T = FormulaValue::Type;
  // Handled before the operands are evaluated, because appendText walks them itself; evaluating
  // them here as well would do the work twice. A chain of nothing but empty values comes out
  // Blank.
  if (node.op == Op::Join) {
    std::string joined;
    appendText(node, joined);
    return FormulaValue::ofText(std::move(joined));
  }
  // Evaluated outside the try, so that an error from inside an operand keeps its own message and
  // is not put down to this operator.
  FormulaValue a = eval(*node.args[0]);
  FormulaValue b = eval(*node.args[1]);
  const char* op = opName(node.op);
  try {
    switch (node.op) {
      case Op::Join:
        break;  // above
      case Op::Add:
        // A date plus a number, in either order, is a date moved by that number rounded to whole
        // days. Two dates match neither test and end in numberOf, which refuses them.
        if (a.type == T::Date && b.type != T::Date)
          return FormulaValue::ofDate(a.day + *numberOf(b, op).rounded(0).toInteger());
        if (b.type == T::Date && a.type != T::Date)
          return FormulaValue::ofDate(b.day + *numberOf(a, op).rounded(0).toInteger());
        return FormulaValue::ofNumber(numberOf(a, op) + numberOf(b, op));
      case Op::Subtract:
        // Two dates give the days between them: 2027-03-01 less 2027-02-15 is 14. A date less a
        // number is a date; a number less a date falls through to numberOf and is refused.
        if (a.type == T::Date && b.type == T::Date)
          return FormulaValue::ofNumber(Decimal::ofInt(a.day - b.day));
        if (a.type == T::Date)
          return FormulaValue::ofDate(a.day - *numberOf(b, op).rounded(0).toInteger());
        return FormulaValue::ofNumber(numberOf(a, op) - numberOf(b, op));
      case Op::Multiply:
        return FormulaValue::ofNumber(numberOf(a, op) * numberOf(b, op));
      case Op::Divide:
        return FormulaValue::ofNumber(numberOf(a, op) / numberOf(b, op));
      case Op::Equal:
        return FormulaValue::ofBoolean(compareValues(a, b, op) == 0);
      case Op::NotEqual:
        return FormulaValue::ofBoolean(compareValues(a, b, op) != 0);
      case Op::Less:
        return FormulaValue::ofBoolean(compareValues(a, b, op) < 0);
      case Op::LessEqual:
        return FormulaValue::ofBoolean(compareValues(a, b, op) <= 0);
      case Op::Greater:
        return FormulaValue::ofBoolean(compareValues(a, b, op) > 0);
      case Op::GreaterEqual:
        return FormulaValue::ofBoolean(compareValues(a, b, op) >= 0);
    }
  } catch (const std::domain_error&) {
    throw ValueError(std::string("/ divides ") + describe(a) + " by zero");
  } catch (const std::overflow_error& e) {
    // Turned into a ValueError, the kind that prepareGroups passes to `failed` with its record,
    // and headed by the operator so that the message shows where in the formula it arose.
    throw ValueError(std::string(op) + ": " + e.what());
  } catch (const std::bad_optional_access&) {
    throw ValueError(std::string(op) + ": the number of days is too large");
  }
  return {};
}

}  // namespace tabulon::import
