// Finding and opening the PDF module (pdf/pdf_module.h) for --pdf.
#pragma once

#include <string>

#include "pdf/pdf_module.h"

namespace tabulon::print {

// The module's entry, opened from beside this program's executable or from
// ../lib/tabulon next to it (as installed), and never from a folder that the
// environment or the current directory names. Null when it cannot be
// opened, with `error` saying why.
TabulonPdfModuleWrite loadPdfModule(std::string& error);

}  // namespace tabulon::print
