/*
 * Splits a data set argument into directory and name, turns the name into upper-case bytes of a
 * code page, and lists the set's files in that directory. The directory is settled first because
 * the code page may come from it, and the name can only be converted once the page is known.
 * Failures the code finds are thrown as ToolError.
 */
#include "tools/common/data_set_path.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "platform/folder_settings.h"
#include "tools/common/tool_messages.h"

namespace tabulon::tools {

DataSetPath dataSetPath(std::string_view argument, const CodePage* page) {
  std::string_view name = argument;
  DataSetPath out;
  std::string drive;
  if (argument.size() >= 2 && argument[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(argument[0]))) {
    drive = std::string(argument.substr(0, 2));
    std::string dir;
    if (!driveDirectory(argument[0], dir)) {
      char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(argument[0])));
      throw ToolError("the drive " + std::string(1, letter) +
                      ": is not mapped to a directory (TABULON_DRIVE_" + std::string(1, letter) +
                      ")");
    }
    out.directory = dir;
    name = argument.substr(2);
  } else {
    // The slash stays with the directory, so "/NAME" gives "/" and not an empty path.
    size_t slash = argument.rfind('/');
    if (slash != std::string_view::npos) {
      out.directory = std::string(argument.substr(0, slash + 1));
      name = argument.substr(slash + 1);
    } else {
      out.directory = ".";
    }
  }
  std::error_code ec;
  // With `ec` a path that cannot be examined counts as no folder instead of throwing. The page
  // then keeps its default unless the caller gave one, and the name is still checked.
  const bool folder = std::filesystem::is_directory(out.directory, ec);
  try {
    if (page != nullptr) {
      out.page = page;
    } else if (folder) {
      out.page = &runCodePage(out.directory.string());
    }
  } catch (const CodePageError& e) {
    throw ToolError(e.what());
  }
  // The name as the program's typed names are: bytes of the code page.
  std::string base;
  // A slash can be left only after a drive, as in "B:sub/NAME", which is refused.
  bool valid = !name.empty() && name.find('/') == std::string_view::npos;
  for (size_t i = 0; valid && i < name.size();) {
    Utf8Char c = decodeUtf8(name, i);
    int byte = c.size == 0         ? -1
               : c.codePoint < 128 ? static_cast<int>(c.codePoint)
                                   : out.page->fromUnicode(c.codePoint);
    valid = byte > 0 && isDosNameChar(static_cast<unsigned char>(byte));
    // Only ASCII is raised to upper case; bytes from 128 up stay as the code page gave them.
    if (valid) base += static_cast<char>(byte < 128 ? std::toupper(byte) : byte);
    i += c.size == 0 ? 1 : c.size;
  }
  // The length counts code page bytes, not UTF-8 bytes: a letter of two UTF-8 bytes counts once.
  if (!valid || base.size() > 8) {
    throw ToolError(quote(name.empty() ? argument : name) +
                    " is no data set name: 1 to 8 letters, digits or !#$%&'()-@^_`{}~, "
                    "without extension");
  }
  if (!folder) {
    throw ToolError("the directory " + quote(out.directory.string()) + " does not exist");
  }
  out.base = base;
  return out;
}

std::vector<std::string> existingFiles(const DataSetPath& path) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path.directory, ec)) {
    std::string name = entry.path().filename().string();
    // Where the file system tells letter case apart, "a.hdr" and "A.HDR" are both found.
    for (const char* ext : {".HDR", ".DTA", ".INX"}) {
      if (equalsNoCase(name, path.base + ext)) found.push_back(name);
    }
  }
  // A directory that cannot be opened gives an empty loop, so the error shows only here.
  if (ec) throw ToolError(systemError("cannot list", path.directory.string(), ec.value()));
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace tabulon::tools
