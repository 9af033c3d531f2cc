// tabulon-import --form: a form written as text in any editor (UTF-8 or the
// code page's own bytes, LF or CR LF line ends) made a form file as the
// program writes it.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "datafiles/field_catalog.h"
#include "platform/code_page.h"
#include "tools/common/problem_list.h"
#include "tools/import/code_page_conversion.h"

namespace tabulon::import {

struct FormImportRequest {
  std::string text;     // the text file; "-" reads standard input
  std::string form;     // FORM, as DATASET is given (a directory or drive in front)
  std::string dataSet;  // --data-set: check the references against it
  bool fill = false;    // --fill: each reference's ~ fill to its field's width
  bool force = false;   // replace an existing form
  ConvertOptions convert;
  const CodePage* givenPage = nullptr;  // --codepage
};

// The exit status: 0 written, 1 refused.
int importForm(const FormImportRequest& request, std::ostream& out, std::ostream& err);

// The text as the form's lines in the code page, up to and including its end
// line; the problems with their line and column. `droppedAfterEnd`: the
// lines after the end line, which a form does not hold.
struct FormLines {
  std::vector<std::string> lines;
  bool endLine = false;  // the text has one
  size_t droppedAfterEnd = 0;
};
FormLines formLinesOfText(std::string_view text, const CodePage& page,
                          const ConvertOptions& options, tools::ProblemList& problems);

// Completes the ~ fill of every reference that names a field of `catalog` to
// the field's width, as the editor makes it when its "\" is typed: the fill
// takes the place of the blanks that follow (but for one blank before any
// text after them) and is put in front of that text rather than over it. A
// line that grows past 76 characters is a problem.
void fillReferences(std::vector<std::string>& lines, const FieldCatalog& catalog,
                    tools::ProblemList& problems);

// The form file's bytes: each line and CR LF (an end line added after the
// last when the text has none and fewer than 66 lines), then the end byte.
std::string formFileBytes(const FormLines& form);

}  // namespace tabulon::import
