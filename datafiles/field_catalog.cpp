#include "datafiles/field_catalog.h"

#include "platform/failure.h"
#include "shell/console_helpers.h"
#include "shell/locations.h"
#include "shell/numbers.h"

namespace tabulon {

bool FieldCatalog::isNumeric(int field) const {
  if (field < 1 || field > kMaxFields) return false;
  const std::string& n = fieldName[field];
  return !n.empty() && n.back() == '#';
}

void FieldCatalog::clear() {
  for (int i = 0; i <= kMaxFields; ++i) {
    fieldName[i].clear();
    fieldLength[i] = 0;
  }
  fieldCount = 0;
  totalLength = 0;
  recordLength = 1;
}

void FieldCatalog::load(TextFile& file, std::string_view name, std::string& dataSetName) {
  clear();
  std::string line;
  while (!file.atEnd(kLocHeaderRead)) {
    // The catalogue holds 41 fields; a header with more is refused rather
    // than read with the wrong index layout.
    if (fieldCount == kMaxFields) throw Failure{kErrSubscript, kLocHeaderRead};
    ++fieldCount;
    file.readLine(line, kLocHeaderRead);
    trimBlanks(line);
    fieldName[fieldCount] = line;
    file.readLine(line, kLocHeaderRead);
    trimBlanks(line);
    int length = roundToInt16(numericValue(line), kLocHeaderRead);
    fieldLength[fieldCount] = length;
    totalLength += length;
  }
  recordLength = totalLength + 1;
  dataSetName = std::string(name);
}

std::string headerFileName(std::string_view dataSetName) {
  return std::string(dataSetName) + ".HDR";
}

}  // namespace tabulon
