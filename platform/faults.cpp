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
  t.pending.push_back({step, t.calls[static_cast<int>(step)] + nthCall, code});
}

void clearFaults() {
  table() = FaultTable{};
}

void checkFault(FaultStep step, int location) {
  FaultTable& t = table();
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

}  // namespace tabulon
