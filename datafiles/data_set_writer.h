// The bytes of a data set's three files, as the readers beside them take
// them: the header file's name and length lines, the data file's records of
// blank-padded values, the index's entries. tabulon-import and the
// benchmark's data sets are written with them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tabulon {

// Each field's name and length on a CR LF line, then the end byte.
std::string headerFileBytes(const std::vector<std::string>& names, const std::vector<int>& lengths);

// One value of a record appended to `record`: cut to the field's length and
// filled with blanks to it.
void appendDataValue(std::string& record, std::string_view value, int length);
// After a record's last value: the byte behind the fields, which no reader
// looks at.
void endDataRecord(std::string& record);

// A live entry for each of `recordNumbers` in that order, then the end
// entry. A live entry is a blank mark, `filler` over the rest of twice the
// field count, and the number in 4 characters.
std::string indexFileBytes(const std::vector<int>& recordNumbers, int fieldCount,
                           char filler = ' ');

}  // namespace tabulon
