#include "editor/line_commands.h"

#include <algorithm>

#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"
#include "editor/editor_format.h"
#include "editor/line_editor.h"
#include "platform/console.h"

namespace tabulon {

namespace {

// The prompts bound the range to lines 1 to 66; the same bound is kept
// here so that no call can reach outside the form.
bool clampRange(int lineNumber, int& lineCount) {
  if (lineNumber < 1 || lineNumber > kFormLines || lineCount < 1) return false;
  lineCount = std::min(lineCount, kFormLines + 1 - lineNumber);
  return true;
}

}  // namespace

void insertLines(FormTemplate& form, const FieldCatalog& catalog, int lineNumber, int lineCount) {
  if (!clampRange(lineNumber, lineCount)) return;
  auto& lines = form.formLine;
  for (int l = lineNumber; l < lineNumber + lineCount; ++l) {
    // Line 66 comes round to line l, where it is emptied: it is lost.
    std::rotate(lines.begin() + l, lines.begin() + kFormLines, lines.begin() + kFormLines + 1);
    lines[static_cast<size_t>(l)].clear();
    editLine(form, catalog, l);
  }
}

void deleteLines(FormTemplate& form, int lineNumber, int lineCount) {
  if (!clampRange(lineNumber, lineCount)) return;
  auto& lines = form.formLine;
  std::rotate(lines.begin() + lineNumber, lines.begin() + lineNumber + lineCount,
              lines.begin() + kFormLines + 1);
  for (int j = kFormLines + 1 - lineCount; j <= kFormLines; ++j) {
    lines[static_cast<size_t>(j)].clear();
  }
}

void listLines(const FormTemplate& form, int lineNumber) {
  if (lineNumber < 1 || lineNumber > kFormLines) return;
  int last = std::min(lineNumber + 19, kFormLines);
  setNormal();
  for (int l = lineNumber; l <= last; ++l) {
    print(linePrefix(l));
    printLine(form.formLine[static_cast<size_t>(l)]);
  }
}

}  // namespace tabulon
