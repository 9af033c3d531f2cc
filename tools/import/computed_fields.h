// Computed fields: a file of `NAME = FORMULA` lines whose values are found
// for every record after the CSV file is read, and added to the table as
// fields like the others (the data set's format does not change).
#pragma once

#include <string>
#include <vector>

#include "tools/import/import_rows.h"

namespace tabulon::import {

struct ComputedFieldsOptions {
  std::string file;     // --fields: the path of the fields file
  long long today = 0;  // TODAY(): days from 1970-01-01
};

// The day it is here ("2027-01-04" for --today), as days from 1970-01-01.
long long localToday();

// Reads the fields file, evaluates its formulas over the records and adds
// the fields to `table`; then the index is ordered by `sortFields`, which
// may name them. Problems go to `problems` (with the fields file's line
// and column, or the CSV line of the record); the file that cannot be read
// is thrown.
void addComputedFields(DataSetTable& table, const ComputedFieldsOptions& computed,
                       const ImportOptions& options, const std::vector<std::string>& sortFields,
                       ProblemList& problems);

}  // namespace tabulon::import
