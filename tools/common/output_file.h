// A tool's output file, replaced whole (platform/replace_file.h), with the
// tools' messages.
#pragma once

#include <string>
#include <string_view>

#include "platform/replace_file.h"

namespace tabulon::tools {

class OutputFile {
 public:
  // Throws ToolError when it cannot be begun. `modeFrom`: another spelling
  // of the file it replaces, whose mode and group it takes; `kind`: whether
  // it is synced (platform/replace_file.h).
  explicit OutputFile(const std::string& path, const std::string& modeFrom = {},
                      FileKind kind = FileKind::Made);
  ~OutputFile() { abandonReplace(file_); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view bytes);
  // All written: closed (synced when Work), not yet in place.
  void finish();
  // Finished and in place.
  void commit();
  ReplaceFile& file() { return file_; }

 private:
  void flush();
  ReplaceFile file_;
  std::string buffer_;
};

}  // namespace tabulon::tools
