#include "editor/line_editor.h"

#include <cstdlib>
#include <string>

#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"
#include "datafiles/reference_syntax.h"
#include "editor/editor_format.h"
#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/keys.h"

namespace tabulon {

namespace {

constexpr int kTextColumn = 4;                             // screen column of form column 1
constexpr int kBehindFullLine = kTextColumn + kLineWidth;  // 80
constexpr int kIndicatorRow = 25;
constexpr int kIndicatorColumn = 74;

// Writes at row 25 and puts the cursor back where it was.
void writeIndicator(std::string_view text, bool reverse) {
  int row = cursorRow();
  int col = cursorCol();
  locate(kIndicatorRow, kIndicatorColumn);
  if (reverse) setReverse();
  print(text);
  setNormal();
  locate(row, col);
}

// Printable ASCII and every character of the folder's code page at
// 128..254: the letters ("Chère"), and also the signs, shades and box lines
// a framed form is drawn with. 255 shows as a blank and is not taken, nor is
// a byte the code page leaves undefined.
bool typable(unsigned char ch) {
  return (ch >= 32 && ch <= 126) || (ch >= 128 && ch <= 254 && activeCodePage().defines(ch));
}

struct LineEditor {
  const FieldCatalog& catalog;
  std::string line;  // the visible part, at most 76 characters
  int row;
  int col = kTextColumn;  // screen column of the cursor, 4 to 80

  int formColumn() const { return col - kTextColumn + 1; }
  int length() const { return static_cast<int>(line.size()); }

  void redraw(bool trailingBlank) {
    locate(row, kTextColumn);
    print(line);
    if (trailingBlank) print(" ");
    locate(row, col);
  }

  // Overwrites the character under the cursor, or appends behind the last
  // one, and moves right.
  void put(char ch) {
    size_t i = static_cast<size_t>(col - kTextColumn);
    if (i < line.size()) {
      line[i] = ch;
    } else {
      line.push_back(ch);
    }
    ++col;
  }

  // "\" typed at form column 3 or more: look back for the "|" of a field
  // reference, then fill the reference with "~" to its field's width or
  // blank it out.
  void closeReference() {
    int p = formColumn();
    int bar = 0;
    bool foreign = false;
    for (int q = p - 1; q >= 1 && q >= p - 4; --q) {
      char ch = line[static_cast<size_t>(q - 1)];
      if (ch == '|') {
        bar = q;
        break;
      }
      if (!isReferenceChar(ch)) foreign = true;
    }
    if (bar == 0) {
      put('\\');
      redraw(false);
      return;
    }
    std::string_view text =
        std::string_view(line).substr(static_cast<size_t>(bar), static_cast<size_t>(p - 1 - bar));
    int field = std::abs(referenceNumber(text));
    bool accepted = !foreign && field >= 1 && field <= catalog.fieldCount && field <= kMaxFields &&
                    bar + catalog.fieldLength[field] <= kLineWidth;
    if (!accepted) {
      for (int q = bar; q <= p - 1; ++q)
        line[static_cast<size_t>(q - 1)] = ' ';
      col = bar + kTextColumn - 1;
      redraw(false);
      beep();
      return;
    }
    put('\\');
    int ownLength = static_cast<int>(text.size()) + 2;
    for (int i = ownLength; i < catalog.fieldLength[field]; ++i)
      put('~');
    redraw(false);
  }

  // One key as the key table orders its rows.
  void handle(const std::string& key) {
    bool extended = key.size() >= 2 && key[0] == '\0';
    if (extended) {
      switch (static_cast<unsigned char>(key[1])) {
        case kKeyRight:
          if (col == kBehindFullLine) {
            beep();
          } else {
            if (col == length() + kTextColumn) line.push_back(' ');
            ++col;
          }
          break;
        case kKeyLeft:
          if (col == kTextColumn) {
            beep();
          } else {
            --col;
          }
          break;
        case kKeyHome:
          col = kTextColumn;
          break;
        case kKeyEnd:
          col = length() + kTextColumn;
          break;
        case kKeyDelete:
          if (formColumn() > length()) {
            beep();
          } else {
            line.erase(static_cast<size_t>(formColumn() - 1), 1);
            redraw(true);
          }
          break;
        case kKeyInsert:
          if (formColumn() <= length()) {
            line.insert(static_cast<size_t>(formColumn() - 1), 1, ' ');
            if (length() > kLineWidth) {
              beep();
              line.resize(kLineWidth);
            }
            redraw(false);
          }
          break;
        default:
          break;
      }
      locate(row, col);
      return;
    }
    unsigned char ch = static_cast<unsigned char>(key[0]);
    if (ch == kKeyBackspace) {
      if (col == kTextColumn) {
        beep();
      } else {
        line.erase(static_cast<size_t>(formColumn() - 2), 1);
        --col;
        redraw(true);
      }
    } else if (col == kBehindFullLine) {
      beep();
    } else if (ch == '\\' && formColumn() >= 3) {
      closeReference();
    } else if (typable(ch)) {
      put(static_cast<char>(ch));
      redraw(false);
    }
  }
};

}  // namespace

void editLine(FormTemplate& form, const FieldCatalog& catalog, int lineNumber) {
  if (lineNumber < 1 || lineNumber > kFormLines) return;
  std::string& stored = form.formLine[static_cast<size_t>(lineNumber)];
  // Only a form loaded for output holds lines longer than 76 characters:
  // the editor works on the first 76 and keeps the rest behind them, so no
  // character is lost and the screen row never wraps.
  std::string tail;
  if (stored.size() > static_cast<size_t>(kLineWidth)) tail = stored.substr(kLineWidth);
  if (cursorCol() != 1) printLine();
  showCursor(false);
  setNormal();
  LineEditor editor{catalog, stored.substr(0, kLineWidth), cursorRow()};
  print(linePrefix(lineNumber));
  print(editor.line);
  locate(editor.row, editor.col);
  bool pasteCut = false;  // this paste has already beeped
  for (;;) {
    writeIndicator("COL " + twoColumn(editor.formColumn()), true);
    showCursor(true);
    std::string key = waitKey();
    showCursor(false);
    if (key == "\r") break;
    if (key.empty() || isPasteEnd(key)) {
      pasteCut = false;
      continue;
    }
    if (isPasted(key)) {
      // Pasted text is typed character by character, and its line break is
      // Enter. What does not fit on the line is dropped with one beep.
      std::string_view k = unpasted(key);
      if (k == "\r") break;
      if (k.size() != 1 || !typable(static_cast<unsigned char>(k[0]))) continue;
      if (editor.col == kBehindFullLine) {
        if (!pasteCut) beep();
        pasteCut = true;
        continue;
      }
      key = std::string(k);
    }
    editor.handle(key);
    stored.assign(editor.line).append(tail);
  }
  printLine();
  writeIndicator("      ", false);
}

}  // namespace tabulon
