// Fuzz target: a formula of a computed field. Whatever the text, it parses
// and binds or is refused with a FormulaError whose column lies within the
// text (one past its end for an early end); a bound formula evaluated over
// a few records gives a value or a ValueError, never another exception or
// a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "tools/import/formula_eval.h"
#include "tools/import/formula_syntax.h"

namespace {

using namespace tabulon::import;

class Records : public FormulaRecords {
 public:
  size_t recordCount() const override { return rows.size(); }
  FormulaValue value(size_t record, int field) const override {
    const std::string& v = rows[record][static_cast<size_t>(field)];
    if (field == 1 && !v.empty()) return FormulaValue::ofNumber(*Decimal::parse(v));
    return FormulaValue::ofText(v);
  }
  std::vector<std::vector<std::string>> rows = {
      {"M\xc3\xbcller", "1234.56", "2027-02-15", "7"},
      {"", "", "", "8"},
      {"x", "-99999999999999999999.999999999999999999", "15.03.2027", "7"}};
};

size_t characters(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    tabulon::Utf8Char c = tabulon::decodeUtf8(s, i);
    i += c.size == 0 ? 1 : c.size;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find('\n') != std::string_view::npos) return 0;  // one line a formula
  static const std::vector<FormulaField> fields = {{"NAME"}, {"AMOUNT#"}, {"DUE"}, {"CUSTNO"}};
  FormulaSettings settings;
  settings.today = dayOfDate(2027, 1, 4);
  std::unique_ptr<FormulaNode> root;
  try {
    root = parseFormula(text);
    bindFormula(*root, fields, settings);
  } catch (const FormulaError& e) {
    if (e.column < 1 || e.column > characters(text) + 1) std::abort();
    return 0;
  }
  Records records;
  FormulaEvaluator ev(records, settings);
  ev.prepareGroups(*root, [](size_t, const ValueError&) {});
  for (size_t r = 0; r < records.recordCount(); ++r) {
    try {
      textOf(ev.evaluate(*root, r));
    } catch (const ValueError&) {
    }
  }
  return 0;
}
