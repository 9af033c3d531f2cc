// A data set's name on the command line, as a directory and a base name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::tools {

// A data set's place on disk: the directory and the upper-case base name.
struct DataSetPath {
  std::filesystem::path directory;
  std::string base;
};
// "NAME", "dir/NAME" or "B:NAME" (a drive mapped by TABULON_DRIVE_B). The
// base name is a DOS name of 1 to 8 characters; UTF-8 letters are taken as
// their code page 437 bytes, as the program's typed names are.
DataSetPath dataSetPath(std::string_view argument);
// The existing files of the set, found without regard to letter case.
std::vector<std::string> existingFiles(const DataSetPath& path);

}  // namespace tabulon::tools
