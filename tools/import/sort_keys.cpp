/*
 * Resolves the sort fields to columns, makes one key per record and field, and then sorts record
 * numbers by comparing those keys. The keys are computed before the sort, so a comparison never
 * reads or converts a table value again. Both key arrays are laid out record by record, and each
 * field uses only one of them, depending on whether its name ends in #.
 */
#include "tools/import/sort_keys.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "common/numbers.h"
#include "common/text.h"
#include "tools/import/code_page_conversion.h"
#include "tools/import/import_limits.h"
#include "tools/import/import_text.h"

namespace tabulon::import {

std::string textSortKey(const CodePage& page, std::string_view bytes) {
  std::string key;
  key.reserve(bytes.size());
  bool blank = false;
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      // A blank is only noted here and written before the next other character, so trailing ones
      // are never written. While the key is empty the note stays false, which drops leading ones:
      // "  A  b " becomes "a b".
      blank = !key.empty();
      continue;
    }
    if (blank) key += ' ';
    blank = false;
    if (c < 128) {
      key += static_cast<char>(std::tolower(c));
    } else {
      key += page.sortKey(c);  // letters without case and accents
    }
  }
  return key;
}

std::vector<int> sortOrder(const DataSetTable& table, const std::vector<std::string>& keys) {
  std::vector<size_t> fields;
  for (const std::string& key : keys) {
    std::string_view want = trimSpaces(key);
    std::string wanted = toCodePage(*table.page, want).bytes;
    std::optional<size_t> found;
    // The exact pass goes first, so two names that differ only in case can each be chosen.
    for (size_t f = 0; f < table.names.size() && !found; ++f) {
      if (table.names[f] == wanted) found = f;
    }
    for (size_t f = 0; f < table.names.size() && !found; ++f) {
      std::string_view name = table.names[f];
      if (equalsNoCase(name, wanted)) found = f;
      // The # may be left off: AMOUNT finds AMOUNT#.
      if (!name.empty() && name.back() == '#' &&
          equalsNoCase(name.substr(0, name.size() - 1), wanted)) {
        found = f;
      }
    }
    bool digits = !want.empty() && want.size() <= 2 &&
                  std::all_of(want.begin(), want.end(),
                              [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    // A field whose name is itself a number is found by name first. The limit of two digits also
    // keeps stoi within range.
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
  for (size_t r = 0; r < n; ++r) {
    for (size_t k = 0; k < fields.size(); ++k) {
      std::string_view v = table.value(r, fields[k]);
      if (numeric[k]) {
        numberKeys[r * fields.size() + k] = numericValue(v);
      } else {
        textKeys[r * fields.size() + k] = textSortKey(*table.page, v);
      }
    }
  }
  std::vector<int> order(n);
  for (size_t r = 0; r < n; ++r)
    order[r] = static_cast<int>(r + 1);
  const size_t m = fields.size();
  // The list starts in file order, and only a stable sort keeps that order for equal keys.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    // Record numbers start at 1 but the keys at 0: with two fields, the keys of record 3 start at
    // (3 - 1) * 2 = 4.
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

}  // namespace tabulon::import
