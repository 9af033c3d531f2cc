// The line modify editor: one form line edited in place on the screen.
#pragma once

namespace tabulon {

struct FieldCatalog;
struct FormTemplate;

// Shows form line `lineNumber` (1 to 66) from column 1 of the current row,
// lets the user edit it until Enter and leaves the cursor, hidden, at column
// 1 of the next row. The form line is updated at every key. A line longer
// than 76 characters shows and edits its first 76; the rest is kept behind
// them unchanged.
void editLine(FormTemplate& form, const FieldCatalog& catalog, int lineNumber);

}  // namespace tabulon
