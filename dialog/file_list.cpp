#include "dialog/file_list.h"

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"

namespace tabulon {

void showFileList(std::string_view pattern, int location) {
  int firstRow = cursorRow();
  std::vector<std::string> names = listFiles(pattern, location);
  bool rowEnded = false;
  for (const std::string& name : names) {
    print(name);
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
      locate(cursorRow(), cursorCol() + 8);
      print("     ");
    }
    printLine();
  }
}

}  // namespace tabulon
