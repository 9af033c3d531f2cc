#include "output/printer_channel.h"

#include "common/failure.h"
#include "platform/console.h"
#include "platform/faults.h"
#include "platform/host.h"
#include "platform/printer.h"

namespace tabulon {

namespace {

// Steps are written once this much is gathered: large pieces for the
// printer, little memory.
constexpr size_t kFullBytes = 64 * 1024;
// Gathered steps older than this go out with the next step.
constexpr auto kDueAfter = std::chrono::milliseconds(200);
// 5 seconds of the 18.2 ticks a second.
constexpr int kNoAnswerTicks = 91;

}  // namespace

void PrinterChannel::start() {
  dropAll();
  gaveUp_ = false;
  stoppedAt_ = {};
  lastLocation_ = 0;
}

void PrinterChannel::dropAll() {
  bytes_.clear();
  console_.clear();
  steps_.clear();
  sent_ = 0;
  first_ = 0;
  firstShown_ = false;
}

void PrinterChannel::add(std::string_view bytes, int location, const Standing& standing,
                         std::optional<std::string_view> before,
                         std::optional<std::string_view> after) {
  if (gaveUp_) return;
  if (steps_.empty()) since_ = std::chrono::steady_clock::now();
  bytes_ += bytes;
  if (before) console_ += *before;
  const size_t beforeEnd = console_.size();
  if (after) console_ += *after;
  steps_.push_back({bytes_.size(), beforeEnd, console_.size(), before.has_value(),
                    after.has_value(), location, standing});
  if (bytes_.size() >= kFullBytes || console_.size() >= kFullBytes) flush();
}

void PrinterChannel::flushIfDue() {
  if (!steps_.empty() && std::chrono::steady_clock::now() - since_ >= kDueAfter) flush();
}

void PrinterChannel::showBefore(size_t step) {
  const Step& s = steps_[step];
  const size_t begin = step == 0 ? 0 : steps_[step - 1].afterEnd;
  if (s.hasBefore) printLine(std::string_view(console_).substr(begin, s.beforeEnd - begin));
}

void PrinterChannel::showAfter(size_t step) {
  const Step& s = steps_[step];
  if (s.hasAfter)
    printLine(std::string_view(console_).substr(s.beforeEnd, s.afterEnd - s.beforeEnd));
}

bool PrinterChannel::askToRepeat() {
  if (!firstShown_) showBefore(first_);
  firstShown_ = true;
  beep();
  printLine("...Printer not ready...Correct and press space bar");
  for (;;) {
    std::string key = waitKey();
    if (key == "\x1b") break;
    if (key == " " || key == "\r") return true;
  }
  gaveUp_ = true;
  stoppedAt_ = steps_[first_].standing;
  dropAll();
  printerClose();
  return false;
}

void PrinterChannel::flush() {
  size_t checked = first_;  // steps [first_, checked) had the fault check of this try
  int quietTicks = 0;
  bool wokeEarly = false;
  while (first_ < steps_.size()) {
    // Each try of a step counts as one printer call of the fault injection.
    int injected = 0;
    for (; checked < steps_.size(); ++checked) {
      try {
        checkFault(FaultStep::Printer, steps_[checked].location);
      } catch (const Failure& f) {
        injected = f.code;
        break;
      }
    }
    const size_t upTo = checked == 0 ? 0 : steps_[checked - 1].bytesEnd;
    PrinterSend sent;
    if (sent_ < upTo) sent = printerSend(std::string_view(bytes_).substr(sent_, upTo - sent_));
    sent_ += sent.taken;
    for (; first_ < steps_.size() && steps_[first_].bytesEnd <= sent_; ++first_) {
      if (!firstShown_) showBefore(first_);
      showAfter(first_);
      firstShown_ = false;
      lastLocation_ = steps_[first_].location;
    }
    const int code = sent.code != 0 ? sent.code : injected;
    if (code == 0) continue;
    // The failure belongs to the first step the printer did not take whole;
    // its next try is a new call.
    checked = first_;
    if (code == kErrDeviceTimeout) {
      if (sent.taken > 0) quietTicks = 0;
      if (quietTicks < kNoAnswerTicks) {
        // A printer that woke the wait and then took nothing is waited for
        // a whole tick.
        const bool mayWakeEarly = !(wokeEarly && sent.taken == 0);
        wokeEarly = !printerWait(mayWakeEarly);
        if (!wokeEarly) ++quietTicks;
        continue;
      }
      // Not answering for 5 seconds: from the first byte it did not take.
      if (!askToRepeat()) return;
      quietTicks = 0;
      continue;
    }
    if (code == kErrDeviceFault || code == kErrOutOfPaper) {
      if (!askToRepeat()) return;
      sent_ = first_ == 0 ? 0 : steps_[first_ - 1].bytesEnd;  // the step from its beginning
      quietTicks = 0;
      continue;
    }
    if (!firstShown_) showBefore(first_);
    const int location = steps_[first_].location;
    dropAll();
    throw Failure{code, location};
  }
  dropAll();
}

void PrinterChannel::finish() {
  flush();
  if (gaveUp_) {
    printerClose();
    return;
  }
  if (printerEnd() == kErrDeviceUnavailable) throw Failure{kErrDeviceUnavailable, lastLocation_};
}

}  // namespace tabulon
