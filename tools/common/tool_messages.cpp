/*
 * Builds message text for the tools and keeps one progress line on a terminal. Text from outside
 * passes through terminalSafe on its way to the stream, so control characters in a name cannot act
 * on the terminal. Progress draws over its own line with a carriage return, and its remembered
 * width lets erase blank that line before other messages are written.
 */
#include "tools/common/tool_messages.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "platform/cp437.h"

namespace tabulon::tools {

std::string systemError(std::string_view what, const std::string& path, int err) {
  return systemError(std::string(what) + " " + quote(path), err);
}

std::string systemError(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

std::string quote(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

std::string folderShown(const std::string& folder) {
  if (!folder.empty() && folder != ".") return folder;
  // The error_code form does not throw: if the current folder has been removed, the message still
  // gets ".".
  std::error_code ec;
  const std::string here = std::filesystem::current_path(ec).string();
  return ec ? std::string(".") : here;
}

void requireSetLock(DirectoryLock::State lock, const std::string& folder) {
  const std::string shown = "\"" + folderShown(folder) + "\"";
  switch (lock) {
    case DirectoryLock::State::Busy:
      throw ToolError("another program is using the data set in " + shown +
                      " (it kept the folder locked for " + std::to_string(kLockWaitSeconds) +
                      " seconds); try again when it has finished");
    case DirectoryLock::State::Stopped:
      throw ToolError("stopped while waiting for the data set in " + shown +
                      ", which another program is using");
    case DirectoryLock::State::HalfReplaced:
      throw ToolError("the data set in " + shown +
                      " was left half replaced by an import that was stopped, and this process "
                      "may not mend it (the folder cannot be written here); open it once with "
                      "write permission to the folder");
    default:
      return;
  }
}

SetRepairNotes::SetRepairNotes(std::ostream& err, std::string_view tool) {
  // The handler outlives this call, so it copies the tool's name but refers to `err`, which must
  // live at least as long as this object.
  tellSetRepairs(
      [&err, name = std::string(tool)](const std::string& folder, const std::string& note) {
        err << name << ": note: in " << terminalSafe("\"" + folderShown(folder) + "\"") << ", "
            << terminalSafe(note) << "\n";
      });
}

SetRepairNotes::~SetRepairNotes() {
  tellSetRepairs({});
}

bool isUnsafeOnTerminal(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string terminalSafe(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  char buf[16];
  for (size_t i = 0; i < utf8.size();) {
    Utf8Char c = decodeUtf8(utf8, i);
    if (c.size == 0) {
      // Without the cast a signed char would be sign-extended: byte E9 would print as \xFFFFFFE9,
      // not \xE9.
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(utf8[i]));
      out += buf;
      // Skips one byte only, so a good character right after a bad byte is still decoded.
      ++i;
      continue;
    }
    if (isUnsafeOnTerminal(c.codePoint)) {
      std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c.codePoint));
      out += buf;
    } else {
      out.append(utf8.substr(i, c.size));
    }
    i += c.size;
  }
  return out;
}

// --- progress ---------------------------------------------------------------

Progress::Progress(std::ostream& err, std::string_view tool, std::string_view what,
                   const ProgressSettings& settings)
    : err_(err), label_(std::string(what)), settings_(settings) {
  // The label becomes update's printf format, so `tool` and `what` must hold no percent sign.
  label_ = std::string(tool) + ": %lld " + label_;
  start_ = now();
}

Progress::~Progress() {
  erase();
}

double Progress::now() const {
  if (settings_.seconds) return settings_.seconds();
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Progress::update(long long done) {
  if (!settings_.terminal) return;
  double t = now();
  if (t - start_ < 1.0) return;
  // At most about ten redraws a second; the initial -1 lets the first one through.
  if (lastShown_ >= 0 && t - lastShown_ < 0.1) return;
  lastShown_ = t;
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, label_.c_str(), done);
  if (n < 0) return;
  // snprintf returns the length it wanted, so a cut line counts as 127 characters.
  std::string line(buf,
                   static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
  err_ << '\r' << line;
  // Blanks cover the tail of a longer earlier line.
  if (line.size() < shownWidth_) err_ << std::string(shownWidth_ - line.size(), ' ');
  shownWidth_ = std::max(shownWidth_, line.size());
  err_.flush();
}

void Progress::erase() {
  // Zero width means nothing is on screen, so repeated calls, such as the destructor's after an
  // explicit erase, write nothing.
  if (shownWidth_ == 0) return;
  err_ << '\r' << std::string(shownWidth_, ' ') << '\r';
  err_.flush();
  shownWidth_ = 0;
}

}  // namespace tabulon::tools
