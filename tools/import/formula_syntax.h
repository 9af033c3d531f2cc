// The formulas of computed fields, read into a tree: text in double quotes,
// numbers with a point, field names (bare, or any text in square brackets),
// & + - * / and the comparisons, parentheses, and calls of functions.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/import/decimal.h"

namespace tabulon::import {

struct FunctionInfo;

// A problem at a place of the formula: `column` counts characters from 1.
class FormulaError : public std::runtime_error {
 public:
  FormulaError(size_t at, const std::string& message) : std::runtime_error(message), column(at) {}
  size_t column;
};

struct FormulaNode {
  enum class Kind { Number, Text, Boolean, Field, Call, Negate, Binary };
  // The operators of Binary, spelled as in the formula.
  enum class Op {
    Add,
    Subtract,
    Multiply,
    Divide,
    Join,
    Equal,
    NotEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual
  };
  Kind kind = Kind::Number;
  size_t column = 0;
  Decimal number;
  std::string text;  // Text: the value; Field and Call: the name as written
  bool boolean = false;
  Op op = Op::Add;
  std::vector<std::unique_ptr<FormulaNode>> args;  // Call's arguments, or the operands
  // Bound after parsing: the field a name stands for (from 0), the function.
  int field = -1;
  const FunctionInfo* function = nullptr;
  // What a function makes once for its call (formatters, per-group values).
  std::shared_ptr<void> prepared;
};

// The formula text (UTF-8) as a tree; a FormulaError names the column where
// it does not parse.
std::unique_ptr<FormulaNode> parseFormula(std::string_view formula);

}  // namespace tabulon::import
