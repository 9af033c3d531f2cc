// Finding and opening the modules tabulon-print loads only for the jobs
// that need them: the PDF module (pdf/pdf_module.h) for --pdf, the mail
// module (mail_module.h) for --mail.
#pragma once

#include <string>

#include "pdf/pdf_module.h"

namespace tabulon::print {

// The entry `entry` of the module `file`, opened from beside this program's
// executable or from ../lib/tabulon next to it (as installed), and never
// from a folder that the environment or the current directory names. Null
// when it cannot be opened, with `error` saying why.
void* loadModuleEntry(const char* file, const char* entry, std::string& error);

TabulonPdfModuleWrite loadPdfModule(std::string& error);
// The PDF module's preparation entry, once loadPdfModule has opened it;
// null when it has none.
TabulonPdfModulePrepare loadPdfPreparation();

}  // namespace tabulon::print
