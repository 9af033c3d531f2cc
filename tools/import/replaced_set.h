// The data set a --force import replaces, and the forms beside it: read
// before the new set is written, so that the import can say which fields
// change and which forms no longer fit.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"
#include "tools/common/data_set_path.h"
#include "tools/import/import_rows.h"

namespace tabulon::import {

struct ReplacedSet {
  bool present = false;  // its header could be read
  FieldCatalog catalog;
  // The forms (*.FRM in any letter case) of the directory, by file name.
  std::vector<std::pair<std::string, FormTemplate>> forms;
};

// Reads the header of the set at `path` and the forms beside it; a form
// that cannot be read is passed over. No header: nothing is present.
ReplacedSet readReplacedSet(const tools::DataSetPath& path);

// What the new table changes for the old set, one line each: every field
// whose name, place or length changes, old beside new ("field 2 NAME: was
// 24 wide, now 40"), then every reference of the forms that no longer fits
// ("LETTER.FRM line 4: NAME is now 40 wide, the form leaves room for 24:
// the text after it is overwritten"). In UTF-8.
std::vector<std::string> layoutChanges(const ReplacedSet& old, const DataSetTable& table,
                                       const std::string& shownBase);

}  // namespace tabulon::import
