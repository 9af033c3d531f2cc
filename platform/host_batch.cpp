// The host of the command-line tools: no terminal and no keyboard. Nothing
// is drawn, no key ever arrives, and a clock tick is real time.
#include <time.h>

#include "platform/host.h"

namespace tabulon {

std::string pollKey() {
  return {};
}

// With no keyboard a question cannot be answered: the break key ends it.
std::string waitKey() {
  return "\x03";
}

bool takePendingBreak() {
  return false;
}

void waitTick() {
  // 1/18.2 s.
  timespec tick{0, 54945055};
  while (::nanosleep(&tick, &tick) != 0) {
  }
}

void present(bool) {}
void hostStart() {}
void hostStop() {}

}  // namespace tabulon
