#include "dialog/key_waits.h"

#include <string>

#include "common/failure.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/keys.h"

namespace tabulon {

void pausePrompt() {
  const int row = cursorRow();
  const int col = cursorCol();
  locate(25, 17);
  setReverse();
  print("Press space bar to continue");
  setNormal();
  waitForSpaceOrEnter();
  locate(25, 17);
  print(std::string(27, ' '));
  locate(row, col);
}

void waitForSpaceOrEnter() {
  for (;;) {
    std::string key = waitKey();
    if (key == " " || key == "\r") return;
    if (isPasted(key)) dropPaste(key);
  }
}

void dropPaste(std::string_view key) {
  beep();
  // The decoder ends every paste before an unpasted key; an unpasted key
  // here would mean the paste is over all the same.
  if (!isPasted(key)) return;
  for (;;) {
    std::string next = waitKey();
    if (!isPasted(next)) return;
  }
}

void endOnBreak() {
  printLine("*Break*");
  // The program ends before its work is done: a file being written is
  // thrown away and the old one stays.
  discardAllFiles();
  throw BreakExit{};
}

}  // namespace tabulon
