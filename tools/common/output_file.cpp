/*
 * Gathers output in a buffer and passes it on in large writes, to standard output or to a file
 * that commit() puts in place. The first write error is kept and stops all later writing, whether
 * it is thrown by write() or reported by tryWrite().
 */
#include "tools/common/output_file.h"

#include <unistd.h>

#include <cerrno>

#include "platform/write_all.h"
#include "tools/common/tool_messages.h"

namespace tabulon::tools {

namespace {

// A threshold, not a limit: bytes are appended whole before the size is tested.
constexpr size_t kWriteChunk = 1 << 20;

}  // namespace

OutputFile::OutputFile(const std::string& path, const std::string& modeFrom, FileKind kind,
                       Naming naming)
    : naming_(naming) {
  if (const int err = beginReplace(path, file_, modeFrom, kind); err != 0) {
    throw ToolError(message("cannot create", err));
  }
}

OutputFile::OutputFile(StandardOutput) : standardOutput_(true) {}

std::string OutputFile::message(std::string_view what, int err) const {
  if (standardOutput_) return systemError(std::string(what) + " standard output", err);
  if (naming_ == Naming::Plain) return systemError(std::string(what) + " " + file_.path, err);
  return systemError(what, file_.path, err);
}

std::string OutputFile::writeFailure() const {
  return writeError_ == 0 ? std::string() : message("cannot write", writeError_);
}

bool OutputFile::flushed() {
  const int fd = standardOutput_ ? STDOUT_FILENO : file_.fd;
  // errno is read at once, before another call can change it. The buffer is emptied on failure
  // too, so it does not grow.
  if (writeError_ == 0 && !writeAll(fd, buffer_.data(), buffer_.size())) writeError_ = errno;
  buffer_.clear();
  return writeError_ == 0;
}

void OutputFile::flush() {
  if (!flushed()) throw ToolError(writeFailure());
}

void OutputFile::write(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= kWriteChunk) flush();
}

bool OutputFile::tryWrite(std::string_view bytes) {
  if (writeError_ != 0) return false;
  buffer_.append(bytes);
  // True may mean only buffered; the error can come with a later call or finish().
  return buffer_.size() < kWriteChunk || flushed();
}

void OutputFile::finish() {
  if (standardOutput_) {
    flush();
    return;
  }
  if (file_.fd < 0) return;
  // Writes the tail that never reached a full chunk, and throws an error kept from tryWrite() so
  // that commit() stops before the replace.
  flush();
  if (const int err = closeReplace(file_); err != 0) throw ToolError(message("cannot write", err));
}

void OutputFile::commit() {
  finish();
  if (standardOutput_) return;
  if (const int err = commitReplace(file_); err != 0)
    throw ToolError(message("cannot create", err));
}

}  // namespace tabulon::tools
