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

}  // namespace tabulon
