#include "dialog/prompted_input.h"

#include <algorithm>
#include <cctype>

#include "common/failure.h"
#include "common/locations.h"
#include "common/numbers.h"
#include "common/text.h"
#include "dialog/key_waits.h"
#include "platform/code_page.h"
#include "platform/console.h"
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

bool answerAllowed(const AnswerCheck& check, std::string& answer) {
  if (const auto* list = std::get_if<AllowedAnswers>(&check)) {
    return std::find(list->answers.begin(), list->answers.end(), answer) != list->answers.end();
  }
  if (const auto* range = std::get_if<NumericRange>(&check)) {
    double value = numericValue(answer);
    if (value == 0) answer.assign(1, '0');
    return !(value < numericValue(range->minimum) || value > numericValue(range->maximum));
  }
  return true;
}

// A question answered by one key: pasted text must not answer it.
bool takesOneKey(const Question& question) {
  if (question.immediate) return true;
  const auto* list = std::get_if<AllowedAnswers>(&question.check);
  if (list == nullptr || list->answers.empty()) return false;
  return std::all_of(list->answers.begin(), list->answers.end(),
                     [](const std::string& a) { return a.size() == 1; });
}

bool typable(const Question& question, unsigned char ch) {
  return (ch >= 32 && ch <= 126) ||
         (question.codePageLetters && ch >= 128 && activeCodePage().isLetter(ch));
}

}  // namespace

void promptedInput(Dialog& dialog, const Question& question) {
  int width = std::clamp(question.width, 0, kMaxFieldWidth);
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
        if (takesOneKey(question)) {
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
          } else if (k.size() == 1 && typable(question, ch)) {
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
      if (key.size() != 1 || !typable(question, first)) continue;
      dialog.answer.push_back(key[0]);
      ++taken;
      field.print(key);
      if (question.immediate) break;
    }
    // The check; a refused answer starts the field again.
    if (!answerAllowed(question.check, dialog.answer)) {
      beep();
      field.locateCell(0);
      continue;
    }
    // Accepted: blank the rest of the field.
    if (taken < width) field.print(std::string(static_cast<size_t>(width - taken), ' '));
    printLine();
    return;
  }
}

char askLetter(Dialog& dialog, std::string_view question, std::string_view letters) {
  print(question);
  AllowedAnswers allowed;
  for (char c : letters) {
    allowed.answers.emplace_back(1, c);
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != c) allowed.answers.emplace_back(1, lower);
  }
  promptedInput(dialog, {.width = 1, .check = std::move(allowed), .immediate = true});
  return static_cast<char>(std::toupper(static_cast<unsigned char>(dialog.answer[0])));
}

void askName(Dialog& dialog, std::string_view question, int width) {
  print(question);
  promptedInput(dialog, {.width = width, .check = FreeText{}});
  stripExtension(dialog.answer);
}

}  // namespace tabulon
