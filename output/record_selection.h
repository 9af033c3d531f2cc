// Record selection: one condition per field, joined by AND.
#pragma once

#include <array>
#include <string>

#include "datafiles/field_catalog.h"

namespace tabulon {

enum class ConditionOp { NoCondition = 0, Greater = 1, Less = 2, Equal = 3, NotEqual = 4 };

struct FieldCondition {
  ConditionOp op = ConditionOp::NoCondition;
  std::string comparisonValue;  // as typed, not trimmed
  bool numeric = false;         // the field's name ends with "#"
};

struct SelectionCriteria {
  std::array<FieldCondition, kMaxFields + 1> conditions{};  // entries 1 to 41
  bool selectionActive = false;
};

}  // namespace tabulon
