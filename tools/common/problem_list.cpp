/*
 * Keeps the first problems as text and counts the rest, so memory stays bounded however many a
 * file has.
 */
#include "tools/common/problem_list.h"

#include <ostream>

#include "tools/common/tool_messages.h"

namespace tabulon::tools {

void ProblemList::add(std::string message) {
  if (shown.size() < kShownProblems) shown.push_back(std::move(message));
  ++total;
}

void reportProblems(std::ostream& err, std::string_view program, const ProblemList& problems) {
  // A problem may go on over further lines (a line of a file and a caret).
  for (const std::string& p : problems.shown) {
    // Split before terminalSafe, which would turn the newline into U+000A. In the last piece `end`
    // is npos, and substr clamps the oversized length.
    for (size_t start = 0;;) {
      size_t end = p.find('\n', start);
      err << program << ": " << terminalSafe(std::string_view(p).substr(start, end - start))
          << "\n";
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // With 25 added and 20 kept: "and 5 more problems (25 in all)".
  if (problems.total > static_cast<long long>(problems.shown.size())) {
    long long more = problems.total - static_cast<long long>(problems.shown.size());
    err << program << ": and " << more << (more == 1 ? " more problem" : " more problems") << " ("
        << problems.total << " in all)\n";
  }
}

}  // namespace tabulon::tools
