#include "datafiles/form_template.h"

namespace tabulon {

bool isEndMarker(std::string_view line) {
  return !line.empty() && line[0] == '\\';
}

void FormTemplate::clear() {
  for (std::string& line : formLine)
    line.clear();
}

namespace {

// A form line ends after this many bytes of the file even when most of them
// were dropped NULs: a file of zeros (a sparse file) is not read to its end.
// A form written as text, whose lines hold at most 255 characters, never
// comes near it.
constexpr size_t kMostFormLineBytes = 64 * 1024;

}  // namespace

void FormTemplate::load(TextFile& file, bool cutToWidth, int location, bool toMarker) {
  int i = 1;
  while (i <= kFormLines && !file.atEnd(location)) {
    file.readLine(formLine[i], location, kMostFormLineBytes);
    if (cutToWidth && formLine[i].size() > static_cast<size_t>(kLineWidth)) {
      formLine[i].resize(kLineWidth);
    }
    if (toMarker && isEndMarker(formLine[i++])) break;
    if (!toMarker) ++i;
  }
  for (; i <= kFormLines; ++i)
    formLine[i].clear();
}

void FormTemplate::save(TextFile& file, int location) const {
  for (int i = 1; i <= kFormLines; ++i) {
    file.writeLine(formLine[i], location);
    if (isEndMarker(formLine[i])) break;
  }
}

std::string formFileName(std::string_view formName) {
  return std::string(formName) + ".FRM";
}

}  // namespace tabulon
