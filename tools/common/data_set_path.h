// A data set's name on the command line, as a directory and a base name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_page.h"

namespace tabulon::tools {

// A data set's place on disk: the directory, the upper-case base name and
// the code page of its folder.
struct DataSetPath {
  std::filesystem::path directory;
  std::string base;
  const CodePage* page = &codePage437();
};
// "NAME", "dir/NAME" or "B:NAME" (a drive mapped by TABULON_DRIVE_B). The
// base name is a DOS name of 1 to 8 characters; UTF-8 letters are taken as
// their bytes in the folder's code page, as the program's typed names are:
// `page`, or else the one the folder's run takes (runCodePage).
DataSetPath dataSetPath(std::string_view argument, const CodePage* page = nullptr);
// The existing files of the set, found without regard to letter case.
std::vector<std::string> existingFiles(const DataSetPath& path);

}  // namespace tabulon::tools
