// tabulon-export --form: a form file as UTF-8 text with LF line ends, its
// lines up to and including its end line, from which tabulon-import --form
// makes the same form file again.
#pragma once

#include <iosfwd>
#include <string>

#include "datafiles/form_template.h"
#include "platform/code_page.h"

namespace tabulon::exporter {

// The form's lines as text: each in UTF-8 and LF, up to its end line (all
// 66 when it has none).
std::string formText(const FormTemplate& form, const CodePage& page);

// FORM as DATASET is given; TEXT "" or "-" for standard output. `bom`: the
// UTF-8 byte order mark first. The exit status: 0 written, 1 refused.
int exportForm(const std::string& form, const std::string& text, bool bom, std::ostream& out,
               std::ostream& err);

}  // namespace tabulon::exporter
