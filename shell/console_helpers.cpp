/*
 * Screen and text helpers built on the console's cursor: a pause on the bottom row, trimming of
 * typed text and a file listing. The pause shares savedRow and savedCol with the rest of the
 * program state, so it overwrites whatever position was kept there.
 */
#include "shell/console_helpers.h"

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/host.h"
#include "shell/program_state.h"

namespace tabulon {

void pausePrompt(ProgramState& state) {
  state.savedRow = cursorRow();
  state.savedCol = cursorCol();
  locate(25, 17);
  setReverse();
  print("Press space bar to continue");
  setNormal();
  for (;;) {
    std::string key = waitKey();
    if (key == " " || key == "\r") break;
  }
  locate(25, 17);
  print(std::string(27, ' '));
  locate(state.savedRow, state.savedCol);
}

void stripExtension(std::string& answer) {
  size_t dot = answer.find('.');
  if (dot != std::string::npos) answer.resize(dot);
}

std::string_view trimmedView(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && (text[b] == ' ' || text[b] == '\r' || text[b] == '\n'))
    ++b;
  size_t e = text.size();
  while (e > b && text[e - 1] == ' ')
    --e;
  return text.substr(b, e - b);
}

void trimBlanks(std::string& text) {
  // The view points into text, so its offset is taken before any erase; cutting the tail first
  // keeps that offset valid.
  std::string_view t = trimmedView(text);
  size_t begin = static_cast<size_t>(t.data() - text.data());
  text.erase(begin + t.size());
  text.erase(0, begin);
}

void showFileList(std::string_view pattern, int location) {
  int firstRow = cursorRow();
  std::vector<std::string> names = listFiles(pattern, location);
  bool rowEnded = false;
  for (const std::string& name : names) {
    print(name);
    // With 12-character names an entry takes 13 columns: after the sixth, 77 + 13 reaches 80 and
    // the row ends.
    rowEnded = cursorCol() - 1 + 13 >= 80;
    if (rowEnded) {
      printLine();
    } else {
      print(" ");
    }
  }
  if (!rowEnded) printLine();
  // Blank the extensions: the period, the extension and the separator of
  // every entry, six places per row.
  int endRow = cursorRow();
  locate(firstRow, 1);
  for (int row = firstRow; row < endRow; ++row) {
    for (int i = 0; i < 6; ++i) {
      // Skips the eight name columns, then blanks five.
      locate(cursorRow(), cursorCol() + 8);
      print("     ");
    }
    printLine();
  }
}

}  // namespace tabulon
