/*
 * Reads and writes text files line by line. All reading goes through peek, which refills the
 * buffer chunk by chunk and remembers the end, while readLine consumes bytes by moving the
 * position on. Writing bypasses that buffer and goes to the handle directly.
 */
#include "datafiles/text_file.h"

#include "common/failure.h"

namespace tabulon {

TextFile TextFile::openForInput(std::string_view name, int location) {
  TextFile f;
  f.handle = openInput(name, location);
  return f;
}

TextFile TextFile::openForOutput(std::string_view name, int location, bool bulk) {
  TextFile f;
  f.handle = openOutput(name, location, bulk);
  return f;
}

int TextFile::peek(int location) {
  if (ended_) return -1;
  if (pos_ >= buffer_.size()) {
    pos_ = 0;
    if (!readChunk(handle, buffer_, location)) {
      ended_ = true;
      return -1;
    }
  }
  unsigned char c = static_cast<unsigned char>(buffer_[pos_]);
  // The end byte is not consumed; the flag makes later calls report the end without looking at the
  // buffer again.
  if (c == 0x1a) {
    ended_ = true;
    return -1;
  }
  return c;
}

bool TextFile::atEnd(int location) {
  return peek(location) < 0;
}

void TextFile::readLine(std::string& line, int location, size_t maxBytes) {
  line.clear();
  if (peek(location) < 0) throw Failure{kErrInputPastEnd, location};
  bool afterLoneLineFeed = false;
  // The two limits count differently: dropped NULs use up `maxBytes` but add nothing to the line.
  // Text beyond either limit is left for the next call.
  for (size_t taken = 0; line.size() < kMaxTextLine && taken < maxBytes; ++taken) {
    int c = peek(location);
    if (c < 0) return;
    ++pos_;
    if (c == 0) continue;
    if (c == '\r' && !afterLoneLineFeed) {
      // peek may load the next chunk here, so a CR and LF split between two chunks still form one
      // line end.
      if (peek(location) == '\n') ++pos_;
      return;
    }
    afterLoneLineFeed = c == '\n';
    line.push_back(static_cast<char>(c));
  }
}

std::string TextFile::readLine(int location) {
  std::string line;
  readLine(line, location);
  return line;
}

void TextFile::writeLine(std::string_view line, int location) {
  writeBytes(handle, line, "\r\n", location);
}

void TextFile::close(int location) {
  if (handle == kNoFile) return;
  FileHandle h = handle;
  // Forgotten before closing, so that a second close does nothing even if closeFile fails.
  handle = kNoFile;
  buffer_.clear();
  pos_ = 0;
  ended_ = false;
  closeFile(h, location);
}

}  // namespace tabulon
