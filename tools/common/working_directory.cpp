#include "tools/common/working_directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tabulon::tools {

WorkingDirectory::WorkingDirectory(const std::filesystem::path& directory) {
  old_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (old_ < 0 || ::chdir(directory.c_str()) != 0) {
    error_ = errno;
    if (old_ >= 0) ::close(old_);
    old_ = -1;
  }
}

WorkingDirectory::~WorkingDirectory() {
  if (old_ >= 0) {
    if (::fchdir(old_) != 0) {
      // The command ends soon; nothing better is left to do.
    }
    ::close(old_);
  }
}

}  // namespace tabulon::tools
