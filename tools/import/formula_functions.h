// The functions formulas may call: a table of their names, the counts of
// their arguments, what each makes once for its call and what it computes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/import/formula_eval.h"

namespace tabulon::import {

struct FunctionInfo {
  std::string_view name;
  int minArgs = 0;
  int maxArgs = 0;
  // Computes the call's value; it evaluates the arguments it needs.
  FormulaValue (*call)(const FormulaNode& call, FormulaEvaluator& ev) = nullptr;
  // Once, when the formula is bound: checks constant arguments and makes
  // the formatters into `call.prepared`. May throw FormulaError.
  void (*prepare)(FormulaNode& call) = nullptr;
  // A group function: its value per record is found over all records first.
  bool group = false;
};

// The function of that name, any case; nullptr when there is none.
const FunctionInfo* findFunction(std::string_view name);
std::vector<std::string_view> functionNames();

// For the group functions: the values of every record, found before the
// records are evaluated one by one. `prepareGroup` fills them.
struct GroupValues {
  static constexpr uint32_t kNone = UINT32_MAX;  // the record's key failed
  std::vector<uint32_t> groupOf;                 // per record: its group
  std::vector<FormulaValue> perGroup;            // GROUPSUM and GROUPCOUNT
  std::vector<uint32_t> place;                   // GROUPINDEX, per record
};
// The value of a group call for each record (the call's arguments are
// evaluated record by record); throws ValueError with ev.record() set to
// the record that failed.
void prepareGroup(FormulaNode& call, FormulaEvaluator& ev, size_t records,
                  const std::function<void(size_t record, const ValueError&)>& failed);

// Case folded (ICU's default folding), for names and text comparison.
std::string foldCase(std::string_view utf8);
int compareText(std::string_view a, std::string_view b);

}  // namespace tabulon::import
