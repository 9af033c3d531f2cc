// Fault injection for tests: the n-th call of a chosen file or printer step
// fails with a chosen code. Without injected faults the checks cost one
// comparison.
#pragma once

#include <cstddef>

namespace tabulon {

enum class FaultStep { Open, Read, Write, Close, List, Printer, Count };

// The `nthCall`-th call of `step` after this one fails with `code`.
void injectFault(FaultStep step, int nthCall, int code);
void clearFaults();
// Whether any injected fault is still to come: work that skips the checks
// (reads on several threads) is then done the checked way.
bool faultsPending();
// Throws Failure{code, location} when an injected fault is due.
void checkFault(FaultStep step, int location);
// checkFault for up to `count` calls in a row, without throwing: the number
// of calls that pass; when one fails (the call after them), its code goes
// to `code`.
size_t passingCalls(FaultStep step, size_t count, int& code);

}  // namespace tabulon
