// The output run: walks the index, selects, merges and writes every record.
#pragma once

#include <string>

namespace tabulon {

// Counters are wide: an index may hold more entries than 16 bits count.
struct RunState {
  long long entryNumber = 0;
  long long recordsRead = 0;
  long long recordsPrinted = 0;
  bool recordPasses = false;
  bool stopRequested = false;
  bool pauseRequested = false;
  std::string lastKey;
};

}  // namespace tabulon
