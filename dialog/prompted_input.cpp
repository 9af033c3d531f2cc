#include "dialog/prompted_input.h"

#include <algorithm>
#include <cctype>

#include "common/failure.h"
#include "common/locations.h"
#include "common/numbers.h"
#include "common/text.h"
#include "dialog/console_helpers.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host.h"

namespace tabulon {

namespace {

// The longest field drawn: the longest text a line of the program holds. A
// field longer than the rest of its row goes on in the rows below it.
constexpr int kMaxFieldWidth = 255;

// Where cell i of the field stands. The field's first cell moves up with the
// screen when drawing the field scrolls it.
struct Field {
  int row;
  int col;
  int width;

  void locateCell(int i) const {
    int linear = col - 1 + i;
    int r = row + linear / kScreenCols;
    int c = linear % kScreenCols + 1;
    if (r < 1) r = 1;
    if (r > kScrollRows) r = kScrollRows;
    locate(r, c);
  }
  void print(std::string_view text) {
    uint64_t before = console().scrolls;
    tabulon::print(text);
    row -= static_cast<int>(console().scrolls - before);
  }
};

bool answerAllowed(const InputSpec& input, std::string& answer) {
  if (!input.answers[1].empty()) {
    for (int i = 1; i <= 15 && !input.answers[i].empty(); ++i) {
      if (answer == input.answers[i]) return true;
    }
    return false;
  }
  if (!input.answers[2].empty()) {
    double value = numericValue(answer);
    if (value == 0) answer.assign(1, '0');
    return !(value < numericValue(input.answers[2]) || value > numericValue(input.answers[3]));
  }
  return true;
}

}  // namespace

void promptedInput(Dialog& dialog) {
  InputSpec& input = dialog.input;
  int width = std::clamp(input.width, 0, kMaxFieldWidth);
  for (;;) {
    // Draw the field empty, in reverse video.
    Field field{cursorRow(), cursorCol(), width};
    setReverse();
    field.print(std::string(static_cast<size_t>(width), ' '));
    setNormal();
    field.locateCell(0);
    int taken = 0;
    dialog.answer.clear();
    for (;;) {
      std::string key = waitKey();
      unsigned char first = static_cast<unsigned char>(key[0]);
      if (key.size() == 1 && first == 3) {
        endOnBreak();
      }
      if (key.size() == 1 && first == 13) break;
      if (key.size() == 1 && first == 8) {
        if (taken == 0) {
          beep();
          continue;
        }
        --taken;
        field.locateCell(taken);
        setReverse();
        field.print(" ");
        setNormal();
        field.locateCell(taken);
        dialog.answer.pop_back();
        continue;
      }
      if (taken == width) {
        beep();
        continue;
      }
      if (key.size() != 1 || first < 32 || first > 126) continue;
      dialog.answer.push_back(key[0]);
      ++taken;
      field.print(key);
      if (input.immediate) break;
    }
    // The check; a refused answer starts the field again.
    if (!answerAllowed(input, dialog.answer)) {
      beep();
      field.locateCell(0);
      continue;
    }
    // Accepted: blank the rest of the field.
    if (taken < width) field.print(std::string(static_cast<size_t>(width - taken), ' '));
    printLine();
    input.immediate = false;
    return;
  }
}

char askLetter(Dialog& dialog, std::string_view question, std::string_view letters) {
  print(question);
  dialog.input.width = 1;
  dialog.input.immediate = true;
  size_t i = 1;
  for (char c : letters) {
    dialog.input.answers[i++].assign(1, c);
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != c) dialog.input.answers[i++].assign(1, lower);
  }
  dialog.input.answers[i].clear();
  promptedInput(dialog);
  return static_cast<char>(std::toupper(static_cast<unsigned char>(dialog.answer[0])));
}

void askName(Dialog& dialog, std::string_view question, int width) {
  print(question);
  dialog.input.width = width;
  dialog.input.immediate = false;
  dialog.input.setFreeText();
  promptedInput(dialog);
  stripExtension(dialog.answer);
}

}  // namespace tabulon
