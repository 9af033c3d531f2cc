// TEXT's number patterns: ICU formats them, and the usual ones (fixed
// places, grouping, constant text before and after, a currency) are written
// here from the exact decimal with the locale's symbols, in a small part
// of ICU's time a value.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tools/import/decimal.h"

namespace tabulon::import {

class NumberPattern {
 public:
  // `locale` is an ICU locale name (de_DE). Throws std::invalid_argument
  // for a pattern ICU does not take.
  NumberPattern(std::string_view pattern, const std::string& locale);
  ~NumberPattern();
  NumberPattern(const NumberPattern&) = delete;
  NumberPattern& operator=(const NumberPattern&) = delete;

  // The number as ICU writes it, in UTF-8, halves rounded away from zero.
  // Returns false when ICU fails.
  bool format(const Decimal& n, std::string& out) const;
  bool formatWithIcu(const Decimal& n, std::string& out) const;
  // Whether `format` writes the number itself: the pattern is a usual one
  // and ICU wrote every probe value as it does.
  bool plain() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tabulon::import
