// tabulon-pdf's conversion: the form read for its size, the input opened
// (and spooled when a page count must read it twice), the PDF written
// whole to its file or to standard output, and the notes on what did not fit.
#pragma once

#include "tools/pdf/pdf_arguments.h"

namespace tabulon::pdftool {

// Throws tools::ToolError (exit status 1) and tools::UsageError (2), and
// what the PDF library throws.
void convert(Arguments& a);

}  // namespace tabulon::pdftool
