// The index order of --sort.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/import/import_rows.h"

namespace tabulon::import {

// The index order of --sort: field names (blanks and case ignored) or
// numbers, text fields in the order a person sorts names, numeric (#)
// fields by value, ties in file order.
std::vector<int> sortOrder(const DataSetTable& table, const std::vector<std::string>& fields);
// The key a text value sorts by: leading and trailing blanks dropped, runs
// of blanks as one, letters without case and accents (ß as ss).
std::string textSortKey(const CodePage& page, std::string_view bytes);

}  // namespace tabulon::import
