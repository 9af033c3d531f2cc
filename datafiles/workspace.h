// The data set and the form in memory: what both flows load and use.
#pragma once

#include <string>

#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"

namespace tabulon {

struct Workspace {
  std::string dataSetName;  // base name of the loaded data set; empty: none
  std::string formName;     // name of the form in memory; empty: none or new
  FieldCatalog catalog;
  FormTemplate form;
};

// Back at the main menu: the data set is forgotten, so the next flow reads
// its header again; the form stays in memory under its name, so a flow that
// asks for it again does not read it.
inline void resetWorkspace(Workspace& work) {
  for (int i = 1; i <= kMaxFields; ++i) {
    work.catalog.fieldName[i].clear();
    work.catalog.fieldLength[i] = 0;
  }
  work.dataSetName.clear();
}

}  // namespace tabulon
