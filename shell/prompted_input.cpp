#include "shell/prompted_input.h"

#include <algorithm>

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/host.h"
#include "shell/console_helpers.h"
#include "shell/locations.h"
#include "shell/numbers.h"
#include "shell/program_state.h"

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

void promptedInput(ProgramState& state) {
  InputSpec& input = state.input;
  int width = std::clamp(input.width, 0, kMaxFieldWidth);
  for (;;) {
    // Steps 1 and 2: draw the field empty, in reverse video.
    Field field{cursorRow(), cursorCol(), width};
    setReverse();
    field.print(std::string(static_cast<size_t>(width), ' '));
    setNormal();
    field.locateCell(0);
    state.savedRow = field.row;
    state.savedCol = field.col;
    int taken = 0;
    state.answer.clear();
    for (;;) {
      std::string key = waitKey();
      unsigned char first = static_cast<unsigned char>(key[0]);
      if (key.size() == 1 && first == 3) {
        printLine("*Break*");
        try {
          closeAllFiles(kLocBreakClose);
        } catch (const Failure&) {
          // The program ends either way; every file is closed.
        }
        throw BreakExit{};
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
        state.answer.pop_back();
        continue;
      }
      if (taken == width) {
        beep();
        continue;
      }
      if (key.size() != 1 || first < 32 || first > 126) continue;
      state.answer.push_back(key[0]);
      ++taken;
      field.print(key);
      if (input.immediate) break;
    }
    // Step 10: the check; a refused answer starts the field again.
    if (!answerAllowed(input, state.answer)) {
      beep();
      field.locateCell(0);
      continue;
    }
    // Step 11: accept.
    if (taken < width) field.print(std::string(static_cast<size_t>(width - taken), ' '));
    printLine();
    input.immediate = false;
    return;
  }
}

void askOneOf(ProgramState& state, std::string_view question,
              std::initializer_list<const char*> allowed) {
  print(question);
  state.input.width = 1;
  state.input.immediate = true;
  state.input.setList(allowed);
  promptedInput(state);
}

void askName(ProgramState& state, std::string_view question, int width) {
  print(question);
  state.input.width = width;
  state.input.immediate = false;
  state.input.setFreeText();
  promptedInput(state);
  stripExtension(state.answer);
}

}  // namespace tabulon
