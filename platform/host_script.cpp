// The host without a terminal: keys come from a script, nothing is drawn and
// the clock counts virtual ticks.
#include <poll.h>

#include <deque>

#include "common/failure.h"
#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/key_script.h"
#include "platform/replace_file.h"

namespace tabulon {

namespace {
// The test host's own state: the keys still to come and the clock.
struct ScriptHost {
  std::deque<std::string> keys;
  uint64_t ticks = 0;
};
ScriptHost& host() {
  static ScriptHost h;
  return h;
}
std::deque<std::string>& queue() {
  return host().keys;
}
}  // namespace

void resetPlatform() {
  setActiveCodePage(codePage437());
  resetFiles();
  forgetSweptDirectories();
  clearFaults();
  console().reset();
  host() = ScriptHost{};
}

void setKeyScript(std::string_view script) {
  queue().clear();
  appendKeyScript(script);
}

void appendKeyScript(std::string_view script) {
  for (std::string& k : parseKeyScript(script))
    queue().push_back(std::move(k));
}

size_t keysLeft() {
  return queue().size();
}
uint64_t virtualTicks() {
  return host().ticks;
}
void resetVirtualClock() {
  host().ticks = 0;
}

std::string pollKey() {
  auto& q = queue();
  if (q.empty()) return {};
  std::string k = std::move(q.front());
  q.pop_front();
  return k;
}

std::string waitKey() {
  auto& q = queue();
  while (!q.empty() && q.front().empty())
    q.pop_front();
  if (q.empty()) throw ScriptExhausted{};
  std::string k = std::move(q.front());
  q.pop_front();
  return k;
}

bool takePendingBreak() {
  auto& q = queue();
  for (auto it = q.begin(); it != q.end() && !it->empty(); ++it) {
    if (*it == "\x03") {
      q.erase(it);
      return true;
    }
  }
  return false;
}

void waitTick() {
  ++host().ticks;
}
// A printer that takes bytes again ends the tick early. The wait is real
// (up to 10 ms), as a pipe's reader needs real time to catch up.
bool waitTickOrWritable(int fd) {
  if (fd >= 0) {
    struct pollfd p = {fd, POLLOUT, 0};
    if (poll(&p, 1, 10) > 0) return false;
  }
  ++host().ticks;
  return true;
}
void present(bool) {}
void hostStart() {}
void hostStop() {}

}  // namespace tabulon
