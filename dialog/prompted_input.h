// The one routine through which every typed answer is entered.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tabulon {

// Kept between calls: a caller sets only what its question needs.
struct InputSpec {
  int width = 1;
  bool immediate = false;  // the first printable key completes the answer
  // Letters of code page 437 beyond ASCII (typed "ü") are taken too. Like
  // `immediate`, it holds for one answer.
  bool letters437 = false;
  // Entries 1 to 16. Entry 1 set: allowed answers (entries 1 up to the first
  // empty one, at most 15). Entry 1 empty, entry 2 set: a numeric range from
  // entry 2 to entry 3. Both empty: free text.
  std::array<std::string, 17> answers{};

  void setFreeText() { answers[1].clear(), answers[2].clear(); }
  // The allowed answers, followed by an empty entry.
  void setList(std::initializer_list<const char*> allowed) {
    size_t i = 1;
    for (const char* a : allowed)
      answers[i++] = a;
    answers[i].clear();
  }
  void setRange(std::string minimum, std::string maximum) {
    answers[1].clear();
    answers[2] = std::move(minimum);
    answers[3] = std::move(maximum);
  }
};

// The question's settings and the answer it got: the caller sets `input`
// before each question and reads `answer` after it.
struct Dialog {
  InputSpec input;
  std::string answer;
};

// Shows the input field at the cursor, takes keys until an answer passes the
// check of dialog.input and leaves it in dialog.answer; the cursor ends at
// the start of the next row. The break key ends the program (endOnBreak).
// Pasted text cannot answer a question of one key (dropPaste); in a longer
// answer it is typing, up to the field's width and its first line break.
void promptedInput(Dialog& dialog);

// The two common questions: `question` printed, then one of `letters` taken
// on its own key, in either case, and given back in upper case (the answer
// stays as typed); or a name of up to `width` characters ended by Enter, cut
// before its first ".".
char askLetter(Dialog& dialog, std::string_view question, std::string_view letters);
void askName(Dialog& dialog, std::string_view question, int width);

}  // namespace tabulon
