// The printer steps of a run on their way to the printer: gathered, written
// in large pieces, and repeated as the printer's recovery says.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon {

constexpr int kPrinterWidth = 80;

// Appends the bytes of one printer step under the printer's 80-column rule
// (see layPrinterStep).
void appendPrinterStep(std::string_view text, bool lineEnd, int& column, std::string& out);

class PrinterChannel {
 public:
  // The summary a run shows when the user gives up at a step: the records
  // printed and read before the step's record.
  struct Standing {
    long long printed = 0;
    long long read = 0;
  };

  // Gathers one printer step (a line with its line end, a form feed or an
  // escape sequence) sent from `location`. `before` is the console line
  // shown before the step goes to the printer, `after` the one shown once it
  // has. Sends what is gathered when the buffer is full. Nothing is gathered
  // once the user gave up.
  void add(std::string_view bytes, int location, const Standing& standing,
           std::optional<std::string_view> before = std::nullopt,
           std::optional<std::string_view> after = std::nullopt);

  // Sends every step gathered, showing each step's console lines as the
  // printer takes it. A printer that does not answer is tried again every
  // tick, the keys typed meanwhile left for the run; after 5 seconds without
  // an answer, or at once for a device fault or paper out, the console lines
  // up to the failed step, then "...Printer not ready...Correct and press
  // space bar": the space bar or Enter sends the step again (a fault from
  // its beginning, a time-out from the first byte not taken) and everything
  // after it; Escape drops the step and the rest, and the channel takes no
  // more steps (gaveUp()). Any other failure is thrown with the step's
  // location, its console line shown and the rest dropped.
  void flush();

  // add for the lines of a record, each with its line end under the
  // 80-column rule (`column` as in appendPrinterStep) and shown on the
  // console as it is before it goes to the printer. `laidOut`, when given,
  // holds the lines, each followed by 13, 10, and every line is shorter
  // than 80 columns and holds no 13 or 10 of its own (a merged record's
  // text, MergedRecord::linesFitPrinter): from the start of a printer line they go in
  // as one copy.
  void addLines(const std::string_view* lines, size_t count, int& column, int location,
                const Standing& standing, std::string_view laidOut = {});

  // Sends what is gathered when its first step waits longer than a moment:
  // a run that prints seldom still reaches the printer.
  void flushIfDue();

  // Flushes and ends the printer job (a printer command's input ends and it
  // is waited for). A command that could not be started is 68, thrown with
  // the location of the last step sent; one that ended with a failure is
  // noted in commandFailure().
  void finish();
  // How the run's printer command failed ("exit status 3"), or empty.
  const std::string& commandFailure() const { return commandFailure_; }

  // A new run: nothing gathered, the user not given up.
  void start();

  bool gaveUp() const { return gaveUp_; }
  // Where the run stood at the step given up.
  Standing stoppedAt() const { return stoppedAt_; }

 private:
  // A step, or several lines of a record that go to the printer as they
  // are (their bytes the text and CR LF each, shown on the console as the
  // text); each of those lines counts as a step of its own.
  struct Step {
    size_t bytesEnd;   // in bytes_
    size_t beforeEnd;  // in console_: [previous afterEnd, beforeEnd) is `before`
    size_t afterEnd;   // [beforeEnd, afterEnd) is `after`
    // Lines as they are (each shorter than 80 and followed by its 13, 10,
    // its only ones), or 0 for a step with its own console lines.
    uint32_t lines;
    bool hasBefore;
    bool hasAfter;
    int location;
    Standing standing;
  };
  // A console line to print, or (lines > 0) lines as they are in bytes_.
  struct Shown {
    size_t begin;
    size_t end;
    uint64_t lines;
    std::string_view line;
  };

  size_t stepBegin(size_t step) const;
  // The lines of a record laid out in `laidOut` as addLines takes them: one
  // copy and one step.
  void addLaidOut(size_t count, std::string_view laidOut, int location, const Standing& standing);
  // Makes each line of a step of several lines a step.
  void splitLines(size_t step);
  // The step of the `call`-th printer call (from 0) counted from step
  // `from`, made a step of one line.
  size_t stepOfCall(size_t from, size_t call);
  // Shows the console lines of the steps the printer took whole; the first
  // step not taken whole is then one line.
  void showTaken();
  void showBefore(size_t step);
  void showAfter(size_t step);
  // A console line (not of a step of several lines) to print next.
  void showLine(std::string_view line);
  // Lines as they are, bytes_[begin, end), to print next.
  void showLaidOut(size_t begin, size_t end, uint32_t lines);
  // Prints the console lines collected by showBefore and showAfter.
  void showNow();
  void dropAll();
  // The printer message; false when Escape gave up.
  bool askToRepeat();

  std::string bytes_;
  std::string console_;
  std::vector<Step> steps_;
  std::vector<Shown> shown_;             // console lines to print next
  std::vector<std::string_view> views_;  // showNow's lines of one batch
  size_t sent_ = 0;                      // bytes of bytes_ the printer took
  size_t first_ = 0;                     // the first step not taken whole
  bool firstShown_ = false;              // its `before` line is on the console
  bool gaveUp_ = false;
  std::string commandFailure_;
  Standing stoppedAt_;
  int lastLocation_ = 0;
  std::chrono::steady_clock::time_point since_;  // when the first step was gathered
};

}  // namespace tabulon
