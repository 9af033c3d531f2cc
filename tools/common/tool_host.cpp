// The data tools use the program's file readers but have no keyboard and no
// screen: the host functions the core links against do nothing, and a wait
// for a key (which no tool step makes) is a fault.
#include <stdexcept>

#include "platform/host.h"

namespace tabulon {

std::string pollKey() {
  return {};
}
std::string waitKey() {
  throw std::logic_error("a data tool waited for a key");
}
bool takePendingBreak() {
  return false;
}
void waitTick() {}
bool waitTickOrWritable(int) {
  return true;
}
void present(bool) {}
void hostStart() {}
void hostStop() {}

}  // namespace tabulon
