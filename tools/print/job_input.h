// The input of a tabulon-print job: the data set and the form read, the
// --where conditions made a selection, and OUTPUT kept off the input files.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"
#include "output/field_references.h"
#include "output/group_merge.h"
#include "output/record_selection.h"
#include "tools/print/print_options.h"

namespace tabulon::print {

// The data set and the form, read as the program's output flow reads them.
struct JobFiles {
  FieldCatalog catalog;
  FormTemplate form;
  std::vector<std::string> paths;  // the input files, to keep OUTPUT off them
  // For --pdf: the options of the form's layout file (FORM.PDL), in order.
  std::vector<std::pair<std::string, std::string>> layoutOptions;
};

JobFiles loadJob(const PrintOptions& options);

// The --where conditions into the selection, as the comparison questions
// would have set them.
void applyWhere(const PrintOptions& options, const FieldCatalog& catalog, ReferenceList& references,
                SelectionCriteria& selection);

// --group-by, --detail, --detail-room and --continued checked against the
// data set and the form.
GroupLayout groupLayoutOf(const PrintOptions& options, const JobFiles& job);

// Neither OUTPUT nor a printer file may be a file of the job, under any
// spelling the lookup would take for it.
void refuseInputAsOutput(const PrintOptions& options, const JobFiles& job);

}  // namespace tabulon::print
