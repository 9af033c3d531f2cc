/*
 * Fills the catalogue from a header file's pairs of lines and derives the record length from the
 * field lengths. Fields are numbered from 1, and a name ending in "#" makes its field numeric.
 */
#include "datafiles/field_catalog.h"

#include "common/failure.h"
#include "common/numbers.h"
#include "common/text.h"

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

void FieldCatalog::load(TextFile& file, std::string_view name, std::string& dataSetName,
                        int location) {
  clear();
  std::string line;
  while (!file.atEnd(location)) {
    // The catalogue holds 41 fields; a header with more is refused rather
    // than read with the wrong index layout.
    if (fieldCount == kMaxFields) throw Failure{kErrSubscript, location};
    ++fieldCount;
    file.readLine(line, location);
    trimBlanks(line);
    fieldName[fieldCount] = line;
    // A name without a length line after it fails here with the end-of-input error.
    file.readLine(line, location);
    trimBlanks(line);
    int length = roundToInt16(numericValue(line), location);
    fieldLength[fieldCount] = length;
    totalLength += length;
  }
  // The extra byte is the one endDataRecord writes behind the fields: lengths 10, 5 and 8 give 24.
  recordLength = totalLength + 1;
  // Set last, so a load that fails midway leaves the old name standing, though the catalogue is
  // already cleared.
  dataSetName = std::string(name);
}

std::string headerFileName(std::string_view dataSetName) {
  return std::string(dataSetName) + ".HDR";
}

}  // namespace tabulon
