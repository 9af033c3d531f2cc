#include "tools/common/problem_list.h"

#include <ostream>

#include "tools/common/tool_messages.h"

namespace tabulon::tools {

void ProblemList::add(std::string message) {
  if (shown.size() < kShownProblems) shown.push_back(std::move(message));
  ++total;
}

void reportProblems(std::ostream& err, std::string_view program, const ProblemList& problems) {
  for (const std::string& p : problems.shown)
    err << program << ": " << terminalSafe(p) << "\n";
  if (problems.total > static_cast<long long>(problems.shown.size())) {
    long long more = problems.total - static_cast<long long>(problems.shown.size());
    err << program << ": and " << more << (more == 1 ? " more problem" : " more problems") << " ("
        << problems.total << " in all)\n";
  }
}

}  // namespace tabulon::tools
