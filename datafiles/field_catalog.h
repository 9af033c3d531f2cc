// The current data set's fields, read from its header file: pairs of lines,
// the field's name and its length.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "datafiles/text_file.h"

namespace tabulon {

constexpr int kMaxFields = 41;

struct FieldCatalog {
  int fieldCount = 0;
  // Entries 1 to 41; entries above fieldCount are empty.
  std::array<std::string, kMaxFields + 1> fieldName{};
  std::array<int, kMaxFields + 1> fieldLength{};
  // Sums over the loaded fields, counted wide: a layout longer than 32767
  // bytes is still read as the header gives it.
  long long totalLength = 0;
  long long recordLength = 1;

  bool isNumeric(int field) const;
  void clear();
  // Reads the open header file to its end and replaces the catalogue; then
  // records `name` in `dataSetName`. Failures carry `location`.
  void load(TextFile& file, std::string_view name, std::string& dataSetName, int location);
};

std::string headerFileName(std::string_view dataSetName);

}  // namespace tabulon
