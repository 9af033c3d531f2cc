/*
 * Draws fixed help text from tables that give each piece of text its screen row and column. One
 * routine walks a table from top to bottom, waits for the user and clears the screen before the
 * next table is shown. Nothing is kept between calls and no form data is touched, so the help can
 * be called up in the middle of an edit.
 */
#include "editor/instructions.h"

#include <span>
#include <string_view>

#include "dialog/key_waits.h"
#include "platform/console.h"

namespace tabulon {

namespace {

// Row and column count from 1. The text views string literals, which live as long as the program.
struct PageText {
  int row;
  int col;
  std::string_view text;
};

constexpr std::string_view kTitle = "*** INSTRUCTIONS FOR CREATE/EDIT ***";

// The limits are written out as text: 66 and 76 here, and 20 lines for LIST on the next page, must
// be changed together with kFormLines, kLineWidth and listLines.
constexpr PageText kPage1[] = {
    {1, 17, kTitle},
    {3, 1, "You can create forms of up to 66 lines with maximum line lengths"},
    {4, 1, "of 76 characters."},
    {6, 1, "Create the form exactly as you want it to look on output."},
    {8, 1, "Specify where you want to insert items or figures from the data"},
    {9, 1, "file by entering a | and the field number followed by a \\."},
    {11, 1, "On output the program will not normally trim off any trailing"},
    {12, 1, "(or leading) spaces from a data item (or figure). Prefix the field"},
    {13, 1, "number with a minus sign if you want the spaces trimmed."},
    {15, 1, "On output, if an empty data field is to be inserted onto an empty"},
    {16, 1, "line (such as in an address field), the empty line will be skipped"},
    {17, 1, "and appended to the end of the form."},
    {19, 1, "If your form is less than 66 lines, then enter a \\ in the first"},
    {20, 1, "column of the line after your last line."},
};

constexpr PageText kPage2[] = {
    {1, 17, kTitle},
    {4, 1, "The following are descriptions of the editing commands."},
    {6, 30, "INSERT"},
    {7, 1, "This command allows you to insert lines at the line number you"},
    {8, 1, "specify. The old lines will be pushed down. Lines pushed pass"},
    {9, 1, "line 66 will be lost."},
    {11, 30, "MODIFY"},
    {12, 1, "This command allows you to modify an existing line. You may use the"},
    {13, 1, "cursor left, cursor right, end, insert and delete keys."},
    {15, 30, "DELETE"},
    {16, 1, "This command deletes lines. Lines below the deleted lines will be"},
    {17, 1, "moved up."},
    {19, 30, "LIST"},
    {20, 1, "This command lists 20 lines."},
};

constexpr PageText kPage3[] = {
    {1, 17, kTitle},
    {4, 30, "STORE"},
    {5, 1, "This command stores the form you are creating or editing and"},
    {6, 1, "returns to the menu. If the file already exists, the old version"},
    {7, 1, "will be discarded."},
    {9, 30, "QUIT"},
    {10, 1, "This command allows you to abandon your current editing session."},
    {11, 1, "The form you are creating or editing will not be stored. It will"},
    {12, 1, "be discarded."},
    {14, 30, "HEADERS"},
    {15, 1, "This command displays the field numbers, names and lengths of your"},
    {16, 1, "selected data file."},
    {18, 30, "?"},
    {19, 1, "This command displays this information."},
};

void showPage(std::span<const PageText> page) {
  clearScreen();
  setNormal();
  for (const PageText& t : page) {
    // The cursor only moves down, so a table's rows must ascend. After the title on row 1 the
    // cursor is on row 2, and one empty line brings it to an entry for row 3.
    while (cursorRow() < t.row)
      printLine();
    if (t.col > 1) tabTo(t.col);
    printLine(t.text);
  }
  pausePrompt();
  // showStart relies on this after the first showing: it clears the screen itself only when the
  // instructions are skipped.
  clearScreen();
}

}  // namespace

void showInstructions() {
  showPage(kPage1);
  showPage(kPage2);
  showPage(kPage3);
}

}  // namespace tabulon
