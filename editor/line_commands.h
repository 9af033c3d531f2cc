// The editor's commands on whole form lines: Insert, Delete and List. The
// form keeps its 66 lines; lines move within them.
#pragma once

namespace tabulon {

struct FieldCatalog;
struct FormTemplate;

// Opens `lineCount` empty lines at `lineNumber` (the lines pushed past line
// 66 are lost) and has the user type each with the line modify editor.
void insertLines(FormTemplate& form, const FieldCatalog& catalog, int lineNumber, int lineCount);
// Removes `lineCount` lines at `lineNumber`; the lines below move up and
// the last lines of the form become empty. Prints nothing.
void deleteLines(FormTemplate& form, int lineNumber, int lineCount);
// Prints lines `lineNumber` to `lineNumber` + 19 (at most line 66), each as
// its number in two columns, ">" and the text.
void listLines(const FormTemplate& form, int lineNumber);

}  // namespace tabulon
