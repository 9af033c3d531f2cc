// What the terminal can do, from the terminfo database (ncurses' tinfo).
// Kept apart, and term.h included last: it defines a macro for every
// capability name.
#include <cstdlib>

#include "platform/terminal.h"

// clang-format off: after the headers above, whose names it would change
#include <term.h>
// clang-format on

namespace tabulon {

std::string terminalTypeProblem() {
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == '\0') return "the terminal type is not set (TERM is empty)";
  std::string name = type;
  int status = 0;
  if (setupterm(type, -1, &status) != 0) {
    return "the terminal type \"" + name + "\" is not in the terminfo database";
  }
  const char* cup = tigetstr(const_cast<char*>("cup"));
  bool addressable = cup != nullptr && cup != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  if (!addressable) return "the terminal type \"" + name + "\" cannot place the cursor";
  return {};
}

}  // namespace tabulon
