/*
 * Collects a tool's output in memory and reports failures as ToolError. Bytes gather in the buffer
 * and go to the replacement file once 1 MiB is reached; finish writes the rest and closes, and
 * commit finishes before it puts the file in place.
 */
#include "tools/common/output_file.h"

#include <cerrno>

#include "platform/write_all.h"
#include "tools/common/tool_messages.h"

namespace tabulon::tools {

namespace {

constexpr size_t kWriteChunk = 1 << 20;

}  // namespace

OutputFile::OutputFile(const std::string& path, const std::string& modeFrom, FileKind kind) {
  if (const int err = beginReplace(path, file_, modeFrom, kind); err != 0) {
    throw ToolError(systemError("cannot create", path, err));
  }
}

void OutputFile::flush() {
  if (!writeAll(file_.fd, buffer_.data(), buffer_.size())) {
    throw ToolError(systemError("cannot write", file_.path, errno));
  }
  // Reached only when everything was written; after a throw the buffer still holds its bytes.
  buffer_.clear();
}

void OutputFile::write(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= kWriteChunk) flush();
}

void OutputFile::finish() {
  if (file_.fd < 0) return;
  flush();
  if (const int err = closeReplace(file_); err != 0) {
    throw ToolError(systemError("cannot write", file_.path, err));
  }
}

void OutputFile::commit() {
  finish();
  if (const int err = commitReplace(file_); err != 0) {
    throw ToolError(systemError("cannot create", file_.path, err));
  }
}

}  // namespace tabulon::tools
