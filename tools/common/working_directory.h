// The program's readers take DOS names in the current directory, so a tool
// makes a data set's directory the current one while they read.
#pragma once

#include <filesystem>

namespace tabulon::tools {

// Enters `directory` for its lifetime and goes back to the directory it
// came from at the end. A directory that cannot be entered leaves the
// current one as it is: entered() is false and error() holds the errno.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& directory);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;
  bool entered() const { return old_ >= 0; }
  int error() const { return error_; }

 private:
  int old_ = -1;
  int error_ = 0;
};

}  // namespace tabulon::tools
