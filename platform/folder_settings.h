// A data set folder's settings file, TABULON.CFG: lines of "name = value",
// '#' beginning a comment. It holds one setting, the code page of the
// folder's data sets and forms ("codepage = 850"); tabulon-import writes it.
// A folder without the file is in code page 437.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/code_page.h"

namespace tabulon {

inline constexpr char kFolderSettingsFile[] = "TABULON.CFG";
inline constexpr char kCodePageVariable[] = "TABULON_CODEPAGE";

// A settings file or a TABULON_CODEPAGE that cannot be taken; what() says
// why, naming the file or the variable.
struct CodePageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The page that a number given as text names ("850"); nullptr for any other
// text.
const CodePage* codePageNamed(const std::string& text);

// The code page the folder's settings file records; nullptr when there is
// no settings file. Throws CodePageError.
const CodePage* recordedCodePage(const std::string& directory);

// The page a run takes for the folder: TABULON_CODEPAGE when set (and not
// empty), else the recorded one, else 437. Throws CodePageError.
const CodePage& runCodePage(const std::string& directory);

// Writes the settings file recording `page`, replaced whole and synced as
// the user's work. 0 or the errno.
int recordCodePage(const std::string& directory, const CodePage& page);

}  // namespace tabulon
