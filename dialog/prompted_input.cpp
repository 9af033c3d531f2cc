#include "dialog/prompted_input.h"

#include <algorithm>
#include <cctype>

#include "common/failure.h"
#include "common/locations.h"
#include "common/numbers.h"
#include "common/text.h"
#include "dialog/console_helpers.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/keys.h"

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

// A question answered by one key: pasted text must not answer it.
bool takesOneKey(const InputSpec& input) {
  if (input.immediate) return true;
  if (input.answers[1].empty()) return false;
  for (int i = 1; i <= 15 && !input.answers[i].empty(); ++i) {
    if (input.answers[i].size() != 1) return false;
  }
  return true;
}

bool typable(const InputSpec& input, unsigned char ch) {
  return (ch >= 32 && ch <= 126) || (input.letters437 && ch >= 128 && cp437IsLetter(ch));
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
      if (isPasteEnd(key)) continue;
      if (isPasted(key)) {
        if (takesOneKey(input)) {
          dropPaste(key);
          continue;
        }
        // Typing up to the width and the first line break; the rest of the
        // paste is dropped, with one beep when it held more than line breaks.
        bool stopped = false;
        bool cut = false;
        for (; isPasted(key); key = waitKey()) {
          std::string_view k = unpasted(key);
          unsigned char ch = static_cast<unsigned char>(k[0]);
          bool lineBreak = k.size() == 1 && ch == kKeyEnter;
          if (stopped || taken == width) {
            stopped = true;
            cut = cut || !lineBreak;
          } else if (lineBreak) {
            stopped = true;
          } else if (k.size() == 1 && typable(input, ch)) {
            dialog.answer.push_back(k[0]);
            ++taken;
            field.print(k);
          }
        }
        if (cut) beep();
        continue;
      }
      unsigned char first = static_cast<unsigned char>(key[0]);
      if (key.size() == 1 && first == kKeyBreak) {
        endOnBreak();
      }
      if (key.size() == 1 && first == kKeyEnter) break;
      if (key.size() == 1 && first == kKeyBackspace) {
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
      if (key.size() != 1 || !typable(input, first)) continue;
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
    input.letters437 = false;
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
