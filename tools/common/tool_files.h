// What both data tools share: files written beside their final names and
// moved into place whole, a set of files replaced all at once, the clean-up
// on a terminating signal, the progress line and messages that are safe to
// show on a terminal.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::tools {

// A refusal: the message names what is wrong and where.
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "cannot read "x": No such file or directory"
std::string systemError(std::string_view what, const std::string& path, int err);

// UTF-8 text as it may be shown on a terminal: C0 and C1 controls, DEL and
// the characters that reorder or hide text (U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069) are written as U+XXXX, bytes that are no UTF-8
// as \xNN.
std::string terminalSafe(std::string_view utf8);
// Whether a code point is one terminalSafe writes as U+XXXX.
bool isUnsafeOnTerminal(char32_t cp);

// A file being written under a hidden temporary name in its final
// directory. It is removed on every way out (also a terminating signal once
// installSignalCleanup has run) unless it was moved to its final name.
class TempFile {
 public:
  TempFile(const std::filesystem::path& directory, const std::string& finalName);
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  void write(std::string_view bytes);
  // Writes what is buffered, syncs and closes the file.
  void finish();
  // Moves the finished file to `finalPath`; from then on it is not ours.
  void commit(const std::filesystem::path& finalPath);

  const std::string& path() const { return path_; }
  const std::string& shownName() const { return shownName_; }
  int slot() const { return slot_; }
  void forget();  // the file has been moved elsewhere: no removal

 private:
  void flush();
  std::string path_;
  std::string shownName_;
  int fd_ = -1;
  int slot_ = -1;
  std::string buffer_;
};

// Puts `news[k]` (finished) at `finalPaths[k]` and removes the `olds`
// (existing files of the set, under any spelling) so that the directory
// holds either all the old files or all the new ones: the old files are
// first linked aside under hidden names, and any failure or terminating
// signal before the switch is complete puts them back and removes the new
// ones.
void replaceFileSet(const std::vector<TempFile*>& news,
                    const std::vector<std::filesystem::path>& finalPaths,
                    const std::vector<std::filesystem::path>& olds);

// Tests only: called after each step of replaceFileSet (the number of the
// step, from 1), so that a test can fail or interrupt it there.
extern std::function<void(int)> replaceStepHook;

// Installs the handler for SIGINT, SIGTERM, SIGHUP and SIGQUIT that removes
// the temporary files and rolls back an unfinished replacement before the
// program ends by the signal.
void installSignalCleanup();

void syncDirectory(const std::filesystem::path& directory);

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
