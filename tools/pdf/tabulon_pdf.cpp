// tabulon-pdf: renders a printer stream or a print file of tabulon as a PDF,
// on plain pages, a letter to a page, or on a sheet of labels.
#include <malloc.h>

#include <string>
#include <vector>

#include "pdf/pdf_render.h"
#include "platform/replace_file.h"
#include "tools/pdf/pdf_command.h"

int main(int argc, char** argv) {
  // Each page's drawing is allocated and freed again: keep the memory
  // rather than hand it back to the system and ask for it once a page.
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
  mallopt(M_TOP_PAD, 1 << 20);
  tabulon::cleanUpOnTerminatingSignals();
  const int status = tabulon::pdftool::pdfMain(std::vector<std::string>(argv + 1, argv + argc));
  tabulon::pdf::releaseLibraries();
  return status;
}
