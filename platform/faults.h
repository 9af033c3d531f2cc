// Fault injection for tests: the n-th call of a chosen file or printer step
// fails with a chosen code. Without injected faults the checks cost one
// comparison.
#pragma once

namespace tabulon {

enum class FaultStep { Open, Read, Write, Close, List, Printer, Count };

// The `nthCall`-th call of `step` after this one fails with `code`.
void injectFault(FaultStep step, int nthCall, int code);
void clearFaults();
// Throws Failure{code, location} when an injected fault is due.
void checkFault(FaultStep step, int location);

}  // namespace tabulon
