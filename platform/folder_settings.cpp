/*
 * Turns a folder's settings text into a code page and writes that text back. Reading and the
 * environment variable both go through codePageNamed, so the same numbers are accepted from either
 * source. Bad settings end in a CodePageError whose text has passed through shown, while writing
 * reports an errno and throws no CodePageError itself. No state is kept between calls: each lookup
 * reads the file afresh.
 */
#include "platform/folder_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/replace_file.h"
#include "platform/write_all.h"

namespace tabulon {

namespace {

std::string settingsPath(const std::string& directory) {
  if (directory.empty()) return kFolderSettingsFile;
  return directory + (directory.back() == '/' ? "" : "/") + kFolderSettingsFile;
}

// Stripping '\r' as well lets lines that end in CR LF parse like those that end in LF.
std::string trimmed(std::string_view s) {
  const size_t from = s.find_first_not_of(" \t\r");
  if (from == std::string_view::npos) return {};
  const size_t to = s.find_last_not_of(" \t\r");
  return std::string(s.substr(from, to - from + 1));
}

// A text from a file or the environment as a message may show it: control
// codes as "?".
std::string shown(std::string_view text) {
  std::string out(text.substr(0, 40));
  for (char& c : out) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) c = '?';
  }
  return out;
}

}  // namespace

const CodePage* codePageNamed(const std::string& text) {
  // Four digits at most keep atoi within int; signs, blanks and trailing letters are refused, yet
  // "0850" still gives 850.
  if (text.empty() || text.size() > 4 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return nullptr;
  }
  return findCodePage(std::atoi(text.c_str()));
}

const CodePage* recordedCodePage(const std::string& directory) {
  const std::string path = settingsPath(directory);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as no setting; any other failure throws, so an unreadable file is
    // not taken for page 437.
    if (errno == ENOENT) return nullptr;
    throw CodePageError("cannot read " + path + ": " + std::strerror(errno));
  }
  std::string bytes;
  const int err = readAll(fd, bytes, 65536);  // no settings file is longer
  ::close(fd);
  if (err != 0) throw CodePageError("cannot read " + path + ": " + std::strerror(err));
  const CodePage* page = nullptr;
  size_t lineNumber = 0;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string_view line = std::string_view(bytes).substr(at, end - at);
    // For a last line without '\n', end is the size, so this steps past it and ends the loop.
    at = end + 1;
    // Counted before blank and comment lines are skipped, so messages give the line's place in the
    // file.
    ++lineNumber;
    if (const size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    if (trimmed(line).empty()) continue;
    const size_t eq = line.find('=');
    const std::string where = path + " line " + std::to_string(lineNumber);
    if (eq == std::string_view::npos) throw CodePageError(where + ": not \"name = value\"");
    const std::string name = trimmed(line.substr(0, eq));
    const std::string value = trimmed(line.substr(eq + 1));
    if (name != "codepage") throw CodePageError(where + ": no setting \"" + shown(name) + "\"");
    // A later codepage line replaces an earlier one, but each must name a known page.
    page = codePageNamed(value);
    if (page == nullptr) {
      throw CodePageError(where + ": \"" + shown(value) + "\" is none of the code pages " +
                          codePageNumbers());
    }
  }
  // Reached when the file is empty or holds only comments and blanks.
  if (page == nullptr) throw CodePageError(path + " names no code page");
  return page;
}

const CodePage& runCodePage(const std::string& directory) {
  // A set variable wins before the file is opened, so a faulty settings file does not matter then.
  if (const char* given = std::getenv(kCodePageVariable); given != nullptr && *given != '\0') {
    if (const CodePage* page = codePageNamed(given)) return *page;
    throw CodePageError(std::string(kCodePageVariable) + "=" + shown(given) +
                        " is none of the code pages " + codePageNumbers());
  }
  const CodePage* recorded = recordedCodePage(directory);
  return recorded != nullptr ? *recorded : codePage437();
}

int recordCodePage(const std::string& directory, const CodePage& page) {
  const std::string text =
      "# Tabulon: the code page of this folder's data sets and forms\n"
      "codepage = " +
      std::to_string(page.number()) + "\n";
  ReplaceFile file;
  if (const int err = beginReplace(settingsPath(directory), file, {}, FileKind::Work); err != 0) {
    return err;
  }
  if (!writeAll(file.fd, text.data(), text.size())) {
    // Saved first, since the cleanup's own calls may change errno.
    const int err = errno;
    abandonReplace(file);
    return err;
  }
  return commitReplace(file);
}

}  // namespace tabulon
