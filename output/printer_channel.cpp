#include "output/printer_channel.h"

#include <algorithm>
#include <cstring>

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

void appendPrinterStep(std::string_view text, bool lineEnd, int& column, std::string& out) {
  int printable = 0;
  int returns = 0;
  for (char c : text) {
    printable += static_cast<unsigned char>(c) >= 32 ? 1 : 0;
    returns += c == '\r' ? 1 : 0;
  }
  if (returns == 0 && column + printable < kPrinterWidth) {
    // The common case: the text fits on the rest of the line as it is.
    out += text;
    column += printable;
  } else {
    if (column > 0 && printable > kPrinterWidth - column) {
      out += "\r\n";
      column = 0;
    }
    for (char c : text) {
      out += c;
      if (c == '\r') {
        column = 0;
      } else if (static_cast<unsigned char>(c) >= 32 && ++column == kPrinterWidth) {
        out += "\r\n";
        column = 0;
      }
    }
  }
  if (lineEnd) {
    out += "\r\n";
    column = 0;
  }
}

void PrinterChannel::start() {
  dropAll();
  gaveUp_ = false;
  commandFailure_.clear();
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
  steps_.push_back({bytes_.size(), beforeEnd, console_.size(), 0, before.has_value(),
                    after.has_value(), location, standing});
  if (bytes_.size() >= kFullBytes || console_.size() >= kFullBytes) flush();
}

void PrinterChannel::addLaidOut(size_t count, std::string_view laidOut, int location,
                                const Standing& standing) {
  bytes_.append(laidOut);
  steps_.push_back({bytes_.size(), console_.size(), console_.size(), static_cast<uint32_t>(count),
                    false, false, location, standing});
  if (bytes_.size() >= kFullBytes) flush();
}

void PrinterChannel::addLines(const std::string_view* lines, size_t count, int& column,
                              int location, const Standing& standing, std::string_view laidOut) {
  if (gaveUp_) return;
  if (steps_.empty()) since_ = std::chrono::steady_clock::now();
  if (column == 0 && count > 0 && !laidOut.empty()) {
    addLaidOut(count, laidOut, location, standing);
    return;
  }
  size_t i = 0;
  while (i < count) {
    // Lines that fit on the printer line as they are, with no line end of
    // their own, go in one step of several lines: their bytes are the text
    // and CR LF, the console shows the text.
    uint32_t block = 0;
    for (; i < count && column + lines[i].size() < kPrinterWidth; ++i, ++block) {
      unsigned ends = 0;
      for (char c : lines[i])
        ends |= static_cast<unsigned>(c == '\r') | static_cast<unsigned>(c == '\n');
      if (ends != 0) break;
      bytes_.append(lines[i].data(), lines[i].size());
      bytes_.append("\r\n", 2);
      column = 0;
    }
    if (block > 0) {
      steps_.push_back({bytes_.size(), console_.size(), console_.size(), block, false, false,
                        location, standing});
    }
    if (i < count) {
      appendPrinterStep(lines[i], true, column, bytes_);
      console_ += lines[i];
      steps_.push_back(
          {bytes_.size(), console_.size(), console_.size(), 0, true, false, location, standing});
      ++i;
    }
  }
  if (bytes_.size() >= kFullBytes || console_.size() >= kFullBytes) flush();
}

void PrinterChannel::flushIfDue() {
  if (!steps_.empty() && std::chrono::steady_clock::now() - since_ >= kDueAfter) flush();
}

void PrinterChannel::showBefore(size_t step) {
  const Step& s = steps_[step];
  if (s.lines > 0) {
    showLaidOut(stepBegin(step), s.bytesEnd, s.lines);
    return;
  }
  const size_t begin = step == 0 ? 0 : steps_[step - 1].afterEnd;
  if (s.hasBefore) showLine(std::string_view(console_).substr(begin, s.beforeEnd - begin));
}

size_t PrinterChannel::stepBegin(size_t step) const {
  return step == 0 ? 0 : steps_[step - 1].bytesEnd;
}

void PrinterChannel::splitLines(size_t step) {
  const Step block = steps_[step];
  if (block.lines <= 1) return;
  std::vector<Step> one;
  one.reserve(block.lines);
  size_t begin = stepBegin(step);
  for (uint32_t k = 0; k < block.lines; ++k) {
    // A line's only byte 10 is the end of its 13, 10.
    const void* lf = std::memchr(bytes_.data() + begin, '\n', block.bytesEnd - begin);
    Step s = block;
    s.bytesEnd = static_cast<size_t>(static_cast<const char*>(lf) - bytes_.data()) + 1;
    s.lines = 1;
    one.push_back(s);
    begin = s.bytesEnd;
  }
  steps_.erase(steps_.begin() + static_cast<long>(step));
  steps_.insert(steps_.begin() + static_cast<long>(step), one.begin(), one.end());
}

size_t PrinterChannel::stepOfCall(size_t from, size_t call) {
  for (size_t j = from;; ++j) {
    const size_t calls = std::max<size_t>(1, steps_[j].lines);
    if (call < calls) {
      splitLines(j);
      return j + call;
    }
    call -= calls;
  }
}

void PrinterChannel::showTaken() {
  for (;;) {
    for (; first_ < steps_.size() && steps_[first_].bytesEnd <= sent_; ++first_) {
      if (!firstShown_) showBefore(first_);
      showAfter(first_);
      firstShown_ = false;
      lastLocation_ = steps_[first_].location;
    }
    // Part of a step of several lines taken: its lines become steps of
    // their own, so the first line not taken whole is the step in hand.
    if (first_ == steps_.size() || steps_[first_].lines <= 1 || sent_ == stepBegin(first_)) break;
    splitLines(first_);
  }
  showNow();
}

void PrinterChannel::showAfter(size_t step) {
  const Step& s = steps_[step];
  if (s.hasAfter)
    showLine(std::string_view(console_).substr(s.beforeEnd, s.afterEnd - s.beforeEnd));
}

void PrinterChannel::showLine(std::string_view line) {
  shown_.push_back({0, 0, 0, line});
}

void PrinterChannel::showLaidOut(size_t begin, size_t end, uint32_t lines) {
  // The lines of steps one after the other are one piece of bytes_.
  if (!shown_.empty() && shown_.back().lines > 0 && shown_.back().end == begin) {
    shown_.back().end = end;
    shown_.back().lines += lines;
    return;
  }
  shown_.push_back({begin, end, lines, {}});
}

void PrinterChannel::showNow() {
  for (size_t i = 0; i < shown_.size();) {
    const Shown& item = shown_[i];
    if (item.lines > 0) {
      printLaidOut(std::string_view(bytes_).substr(item.begin, item.end - item.begin), item.lines);
      ++i;
      continue;
    }
    views_.clear();
    uint64_t extra = 0;
    for (; i < shown_.size() && shown_[i].lines == 0; ++i) {
      views_.push_back(shown_[i].line);
      extra += shown_[i].line.size() / kScreenCols;
    }
    printLines(views_.data(), views_.size(), extra);
  }
  shown_.clear();
}

bool PrinterChannel::askToRepeat() {
  if (!firstShown_) showBefore(first_);
  firstShown_ = true;
  showNow();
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
    // Each try of a step counts as one printer call of the fault injection,
    // each line of a step of several lines as one.
    size_t calls = 0;
    for (size_t j = checked; j < steps_.size(); ++j)
      calls += std::max<size_t>(1, steps_[j].lines);
    int injected = 0;
    const size_t passing = passingCalls(FaultStep::Printer, calls, injected);
    checked = passing == calls ? steps_.size() : stepOfCall(checked, passing);
    const size_t upTo = checked == 0 ? 0 : steps_[checked - 1].bytesEnd;
    PrinterSend sent;
    if (sent_ < upTo) sent = printerSend(std::string_view(bytes_).substr(sent_, upTo - sent_));
    sent_ += sent.taken;
    showTaken();
    const int code = sent.code != 0 ? sent.code : injected;
    if (code == 0) continue;
    // The failure belongs to the first step (line) the printer did not take
    // whole; its next try is a new call.
    splitLines(first_);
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
    showNow();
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
  const PrinterEnd end = printerEnd();
  if (end.code == kErrDeviceUnavailable) throw Failure{kErrDeviceUnavailable, lastLocation_};
  if (end.failed) commandFailure_ = end.status;
}

}  // namespace tabulon
