/*
 * Decides which code page an import into a folder uses and keeps the folder to a single one.
 * Without a requested page the folder's own is taken; a requested one that differs is accepted
 * only if no other data set or non-ASCII form there depends on the current page. The choice and
 * its recording are separate steps: importCodePage only sets a flag, and recordImportCodePage
 * writes the setting when it is set.
 */
#include "tools/import/folder_code_page.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/text.h"
#include "platform/folder_settings.h"
#include "tools/common/tool_messages.h"
#include "tools/import/import_limits.h"
#include "tools/import/import_text.h"

namespace tabulon::import {

namespace {

bool endsWithNoCase(const std::string& name, std::string_view ext) {
  // The strict comparison leaves out a file named just ".HDR", so a set name cut from a match is
  // not empty.
  return name.size() > ext.size() && equalsNoCase(name.substr(name.size() - ext.size()), ext);
}

// A form whose bytes are all ASCII reads the same in every code page.
bool holdsNonAscii(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char c;
  while (in.get(c)) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Bytes from 0x1A on are not looked at, so a letter behind it does not count.
    if (b == 0x1A) break;
    if (b >= 128) return true;
  }
  return false;
}

// The data sets (by name) and the forms with letters beyond ASCII (by file
// name) that the folder holds, but for the one being replaced.
std::vector<std::string> heldFiles(const std::filesystem::path& directory,
                                   const std::string& replacing) {
  std::vector<std::string> held;
  std::error_code ec;
  // With the error code, a folder that does not exist gives an empty range, and so holds nothing.
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file(ec)) continue;
    if (endsWithNoCase(name, ".HDR") || endsWithNoCase(name, ".DTA")) {
      const std::string set = name.substr(0, name.size() - 4);
      // A set's header and data file share one name and are listed once. `replacing` is compared
      // without extension here, but with the whole file name for forms below.
      if (!equalsNoCase(set, replacing) && std::find(held.begin(), held.end(), set) == held.end()) {
        held.push_back(set);
      }
    } else if (endsWithNoCase(name, ".FRM")) {
      if (!equalsNoCase(name, replacing) && holdsNonAscii(entry.path())) {
        held.push_back(name);
      }
    }
  }
  // Directory order is unspecified; sorting makes the names shown in the message predictable.
  std::sort(held.begin(), held.end());
  return held;
}

}  // namespace

ImportCodePage importCodePage(const std::filesystem::path& directory, const std::string& replacing,
                              const CodePage* given) {
  ImportCodePage chosen;
  try {
    if (given == nullptr) {
      chosen.page = &runCodePage(directory.string());
      return chosen;
    }
    const CodePage* recorded = recordedCodePage(directory.string());
    // A folder without a recorded page counts as code page 437, so asking for 437 there changes
    // nothing and needs no record.
    const CodePage& current = recorded != nullptr ? *recorded : codePage437();
    chosen.page = given;
    // This compares addresses, not page numbers.
    if (given == &current) return chosen;
  } catch (const CodePageError& e) {
    throw ImportError(e.what());
  }
  const std::vector<std::string> held = heldFiles(directory, replacing);
  if (!held.empty()) {
    const CodePage* recorded = recordedCodePage(directory.string());
    const int current = recorded != nullptr ? recorded->number() : 437;
    std::string names;
    // Three names at most are spelled out: five held files give the first three and then ", ...".
    for (size_t i = 0; i < held.size() && i < 3; ++i)
      names += (i == 0 ? "" : ", ") + tools::terminalSafe(held[i]);
    if (held.size() > 3) names += ", ...";
    throw ImportError("--codepage " + std::to_string(given->number()) + ": the folder " +
                      quote(directory.string()) + " holds data sets or forms of code page " +
                      std::to_string(current) + " (" + names +
                      "), and a folder has one code page: import into another folder");
  }
  // Reached only when the page changes and nothing else in the folder relies on the old one.
  chosen.record = true;
  return chosen;
}

void recordImportCodePage(const std::filesystem::path& directory, const ImportCodePage& chosen) {
  if (!chosen.record) return;
  std::filesystem::path file = directory / kFolderSettingsFile;
  // The call answers with a system error number, 0 for success, which becomes an import error
  // naming the settings file.
  if (const int err = recordCodePage(directory.string(), *chosen.page); err != 0) {
    throw ImportError(tools::systemError("cannot write", file.string(), err));
  }
}

}  // namespace tabulon::import
