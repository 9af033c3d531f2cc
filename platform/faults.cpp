/*
 * Counts the calls of each step and holds planned failures by absolute call number in one shared
 * table. The checking functions advance the counters and remove the entry that falls due, so it
 * fails a single call. Nothing locks the table, so threads must not use it at once.
 */
#include "platform/faults.h"

#include <cstddef>
#include <vector>

#include "common/failure.h"

namespace tabulon {

namespace {
struct Pending {
  FaultStep step;
  long long callNumber;
  int code;
};
struct FaultTable {
  std::vector<Pending> pending;
  long long calls[static_cast<int>(FaultStep::Count)] = {};
};
FaultTable& table() {
  static FaultTable t;
  return t;
}
}  // namespace

void injectFault(FaultStep step, int nthCall, int code) {
  FaultTable& t = table();
  // Relative becomes absolute: after 4 calls, nthCall 3 is stored as 7.
  t.pending.push_back({step, t.calls[static_cast<int>(step)] + nthCall, code});
}

void clearFaults() {
  table() = FaultTable{};
}

bool faultsPending() {
  return !table().pending.empty();
}

void checkFault(FaultStep step, int location) {
  FaultTable& t = table();
  // Counted even with nothing pending, since later injections build on this number.
  long long n = ++t.calls[static_cast<int>(step)];
  if (t.pending.empty()) return;
  for (size_t i = 0; i < t.pending.size(); ++i) {
    if (t.pending[i].step == step && t.pending[i].callNumber == n) {
      int code = t.pending[i].code;
      t.pending.erase(t.pending.begin() + static_cast<long>(i));
      throw Failure{code, location};
    }
  }
}

size_t passingCalls(FaultStep step, size_t count, int& code) {
  FaultTable& t = table();
  long long& calls = t.calls[static_cast<int>(step)];
  const long long first = calls + 1;
  size_t passing = count;
  size_t due = t.pending.size();
  for (size_t i = 0; i < t.pending.size(); ++i) {
    const Pending& p = t.pending[i];
    // Each match shrinks the range, so the earliest due call wins whatever the injection order.
    if (p.step == step && p.callNumber >= first &&
        p.callNumber < first + static_cast<long long>(passing)) {
      passing = static_cast<size_t>(p.callNumber - first);
      due = i;
    }
  }
  if (due == t.pending.size()) {
    calls += static_cast<long long>(count);
    return count;
  }
  code = t.pending[due].code;
  t.pending.erase(t.pending.begin() + static_cast<long>(due));
  // The failing call counts too: from 4 calls with 7 due, 2 pass and the counter becomes 7.
  calls += static_cast<long long>(passing) + 1;
  return passing;
}

}  // namespace tabulon
