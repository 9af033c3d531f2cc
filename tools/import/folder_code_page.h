// The code page an import writes a data set or a form in: the folder's, or
// the one --codepage gives, which the folder then records unless it holds
// data sets or forms of another.
#pragma once

#include <filesystem>
#include <string>

#include "platform/code_page.h"

namespace tabulon::import {

struct ImportCodePage {
  const CodePage* page = &codePage437();
  bool record = false;  // the folder's settings file is to record it
};

// `given`: --codepage, or nullptr. `replacing`: the data set (its name) or
// the form (its file name, "LETTER.FRM") being written, whose old contents
// do not hold the folder to its page. Throws ImportError.
ImportCodePage importCodePage(const std::filesystem::path& directory, const std::string& replacing,
                              const CodePage* given);

// Records the page in the folder's settings file. Throws ImportError.
void recordImportCodePage(const std::filesystem::path& directory, const ImportCodePage& chosen);

}  // namespace tabulon::import
