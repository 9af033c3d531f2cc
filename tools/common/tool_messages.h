// What the tools' messages share: refusals, system errors, text made safe
// to show on a terminal, and the progress line.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/replace_file.h"

namespace tabulon::tools {

// A refusal: the message names what is wrong and where.
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "cannot read "x": No such file or directory"
std::string systemError(std::string_view what, const std::string& path, int err);
// "cannot read standard input: Bad file descriptor": `what` names the file,
// if any, itself.
std::string systemError(std::string_view what, int err);
// "x" in double quotes, as messages name files and values.
std::string quote(std::string_view s);

// A data set's folder as a message names it: the lock's name, or the
// current folder's full name for ".".
std::string folderShown(const std::string& folder);
// Refuses (ToolError) the data set in `folder` when its lock was not taken:
// another program held it past the wait, a stop came while waiting, or a
// swap left half done cannot be mended by this process.
void requireSetLock(DirectoryLock::State lock, const std::string& folder);
// While it lives, the notes of swaps mended (platform/replace_file.h) go to
// `err` as "TOOL: note: in FOLDER, ...".
class SetRepairNotes {
 public:
  SetRepairNotes(std::ostream& err, std::string_view tool);
  ~SetRepairNotes();
  SetRepairNotes(const SetRepairNotes&) = delete;
  SetRepairNotes& operator=(const SetRepairNotes&) = delete;
};

// UTF-8 text as it may be shown on a terminal: C0 and C1 controls, DEL and
// the characters that reorder or hide text (U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069) are written as U+XXXX, bytes that are no UTF-8
// as \xNN.
std::string terminalSafe(std::string_view utf8);
// Whether a code point is one terminalSafe writes as U+XXXX.
bool isUnsafeOnTerminal(char32_t cp);

// Where the progress line may go.
struct ProgressSettings {
  bool terminal = false;            // standard error is a terminal
  std::function<double()> seconds;  // the clock; empty: the steady clock
};

// "tool: N records" on standard error, rewritten in place, while the work
// lasts longer than a second; only on a terminal; erased at the end.
class Progress {
 public:
  Progress(std::ostream& err, std::string_view tool, std::string_view what,
           const ProgressSettings& settings);
  ~Progress();
  void update(long long done);
  void erase();

 private:
  double now() const;
  std::ostream& err_;
  std::string label_;
  ProgressSettings settings_;
  double start_ = 0;
  double lastShown_ = -1;
  size_t shownWidth_ = 0;
};

}  // namespace tabulon::tools
