// The one routine through which every typed answer is entered.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tabulon {

// The check an answer must pass before it is taken.
// Any answer, the empty one too.
struct FreeText {};
// One of the listed answers, matched exactly.
struct AllowedAnswers {
  std::vector<std::string> answers;
};
// A number from `minimum` to `maximum`, both as numericValue reads them. The
// answer is kept as typed, except that a value of 0 becomes "0".
struct NumericRange {
  std::string minimum;
  std::string maximum;
};
using AnswerCheck = std::variant<FreeText, AllowedAnswers, NumericRange>;

// One question's settings. A caller gives them with each question: nothing
// carries over to the next one.
struct Question {
  int width = 1;
  AnswerCheck check = FreeText{};
  bool immediate = false;  // the first printable key completes the answer
  // Letters of the folder's code page beyond ASCII (typed "ü") are taken
  // too.
  bool codePageLetters = false;
};

// The answer the last question got.
struct Dialog {
  std::string answer;
};

// Shows the input field at the cursor, takes keys until an answer passes
// `question.check` and leaves it in dialog.answer; the cursor ends at the
// start of the next row. The break key ends the program (endOnBreak).
// Pasted text cannot answer a question of one key (dropPaste); in a longer
// answer it is typing, up to the field's width and its first line break.
void promptedInput(Dialog& dialog, const Question& question);

// The two common questions: `question` printed, then one of `letters` taken
// on its own key, in either case, and given back in upper case (the answer
// stays as typed); or a name of up to `width` characters ended by Enter, cut
// before its first ".".
char askLetter(Dialog& dialog, std::string_view question, std::string_view letters);
void askName(Dialog& dialog, std::string_view question, int width);

}  // namespace tabulon
