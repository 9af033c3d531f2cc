// A tool's output file, replaced whole (platform/replace_file.h), or
// standard output, with the tools' messages.
#pragma once

#include <string>
#include <string_view>

#include "platform/replace_file.h"

namespace tabulon::tools {

class OutputFile {
 public:
  // How the messages name the file: in quotes, as the data tools do, or as
  // given, as tabulon-pdf always has.
  enum class Naming { Quoted, Plain };
  struct StandardOutput {};

  // Throws ToolError when it cannot be begun. `modeFrom`: another spelling
  // of the file it replaces, whose mode and group it takes; `kind`: whether
  // it is synced (platform/replace_file.h).
  explicit OutputFile(const std::string& path, const std::string& modeFrom = {},
                      FileKind kind = FileKind::Made, Naming naming = Naming::Quoted);
  // Standard output, written to as the bytes come ("standard output" in
  // the messages).
  explicit OutputFile(StandardOutput);
  ~OutputFile() { abandonReplace(file_); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view bytes);
  // For a C library's callback, which no exception may cross: false once a
  // write has failed, which writeFailure() then tells.
  bool tryWrite(std::string_view bytes);
  bool failed() const { return writeError_ != 0; }
  std::string writeFailure() const;
  // All written: closed (synced when Work), not yet in place.
  void finish();
  // Finished and in place.
  void commit();
  ReplaceFile& file() { return file_; }

 private:
  bool flushed();
  void flush();
  std::string message(std::string_view what, int err) const;

  ReplaceFile file_;
  bool standardOutput_ = false;
  Naming naming_ = Naming::Quoted;
  std::string buffer_;
  int writeError_ = 0;
};

}  // namespace tabulon::tools
