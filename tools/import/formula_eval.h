// Evaluating a formula for one record after another: the values, the
// binding of names to fields and functions, and the per-group values that
// are found over all records before the first is evaluated.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/import/decimal.h"
#include "tools/import/formula_syntax.h"

namespace tabulon::import {

struct FormulaValue {
  enum class Type { Blank, Number, Text, Boolean, Date };
  Type type = Type::Blank;
  Decimal number;
  std::string text;
  bool boolean = false;
  long long day = 0;  // a Date: days from 1970-01-01

  static FormulaValue ofNumber(Decimal n);
  static FormulaValue ofText(std::string t);
  static FormulaValue ofBoolean(bool b);
  static FormulaValue ofDate(long long day);
};

// A value an operator or function cannot take; the message names it.
class ValueError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The records a formula is evaluated over, and their values by field.
class FormulaRecords {
 public:
  virtual ~FormulaRecords() = default;
  virtual size_t recordCount() const = 0;
  virtual FormulaValue value(size_t record, int field) const = 0;
};

// The fields a formula may name, as written (UTF-8), in field order.
struct FormulaField {
  std::string name;
};

struct FormulaSettings {
  long long today = 0;  // TODAY(), days from 1970-01-01
};

// Names bound to fields (case and outer blanks aside) and functions, the
// count of each call's arguments checked, and what a call makes once (its
// formatters) made. A FormulaError names the place of the first problem.
void bindFormula(FormulaNode& root, const std::vector<FormulaField>& fields,
                 const FormulaSettings& settings);

class FormulaEvaluator {
 public:
  FormulaEvaluator(const FormulaRecords& records, const FormulaSettings& settings)
      : records_(records), settings_(settings) {}
  // Before the records: the values of the formula's group functions. Each
  // record whose value cannot be found is passed to `failed`; returns
  // whether there was none.
  bool prepareGroups(FormulaNode& root,
                     const std::function<void(size_t record, const ValueError&)>& failed);
  // The value for `record`.
  FormulaValue evaluate(const FormulaNode& node, size_t record) {
    record_ = record;
    return eval(node);
  }

  // For the functions.
  FormulaValue eval(const FormulaNode& node);
  size_t record() const { return record_; }
  const FormulaSettings& settings() const { return settings_; }

 private:
  FormulaValue binary(const FormulaNode& node);
  void appendText(const FormulaNode& node, std::string& out);
  const FormulaRecords& records_;
  const FormulaSettings& settings_;
  size_t record_ = 0;
};

// The conversions of the operators and functions; `what` names the operand
// for a message ("+", "LEFT's 2nd argument").
Decimal numberOf(const FormulaValue& v, std::string_view what);
std::string textOf(const FormulaValue& v);
bool truthOf(const FormulaValue& v, std::string_view what);
// A value for a message: "the text "abc"", "the number 12.5".
std::string describe(const FormulaValue& v);

// Dates as days from 1970-01-01 and back (the proleptic Gregorian calendar).
long long dayOfDate(int year, int month, int day);
std::string isoDate(long long day);
// "2027-02-15": the day, or false.
bool parseIsoDate(std::string_view text, long long& day);

}  // namespace tabulon::import
