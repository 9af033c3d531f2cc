/*
 * Builds the header, record and index bytes in memory and leaves writing them to the caller. A
 * record is made by one appendDataValue call per field, in field order, and then endDataRecord.
 */
#include "datafiles/data_set_writer.h"

#include <cstdio>

#include "datafiles/data_files.h"

namespace tabulon {

std::string headerFileBytes(const std::vector<std::string>& names,
                            const std::vector<int>& lengths) {
  std::string out;
  for (size_t f = 0; f < names.size(); ++f) {
    out += names[f];
    out += "\r\n";
    // `lengths` must have at least as many entries as `names`.
    out += std::to_string(lengths[f]);
    out += "\r\n";
  }
  out += '\x1a';
  return out;
}

void appendDataValue(std::string& record, std::string_view value, int length) {
  const size_t n = static_cast<size_t>(length);
  // Cutting first keeps the fill count below from going under zero: at length 5, "Smithson"
  // becomes "Smith" and "Al" gets three blanks.
  value = value.substr(0, n);
  record += value;
  record.append(n - value.size(), ' ');
}

void endDataRecord(std::string& record) {
  record += ' ';
}

std::string indexFileBytes(const std::vector<int>& recordNumbers, int fieldCount, char filler) {
  const size_t entry = static_cast<size_t>(indexEntryLength(fieldCount));
  std::string out;
  out.reserve((recordNumbers.size() + 1) * entry);
  char number[16];
  for (int r : recordNumbers) {
    const size_t start = out.size();
    out.append(entry - 4, filler);
    // Without fields the entry is only the number, so there is no mark byte to set.
    if (entry > 4) out[start] = ' ';  // a blank mark: a live entry
    std::snprintf(number, sizeof number, "%4d", r);
    out.append(number, 4);
  }
  out += '\\';
  out.append(entry - 1, ' ');
  return out;
}

}  // namespace tabulon
