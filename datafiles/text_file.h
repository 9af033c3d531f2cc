// Sequential text files: header, form and print files.
//
// Written lines end with CR LF and closing a written file appends one 0x1A.
// Read lines end at a CR (an LF right after it belongs to the line end); an
// LF elsewhere, and a CR right after such an LF, stay in the text; NUL bytes
// are dropped; a line holds at most 255 characters; the file ends at its
// first 0x1A or its physical end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace tabulon {

constexpr size_t kMaxTextLine = 255;

struct TextFile {
  FileHandle handle = kNoFile;

  static TextFile openForInput(std::string_view name, int location);
  // `bulk`: written through a large buffer (the print file).
  static TextFile openForOutput(std::string_view name, int location, bool bulk = false);

  // True when no character remains before the end of the file.
  bool atEnd(int location);
  // Reading at end is the end-of-input error (62). `maxBytes` bounds the
  // bytes a line takes from the file, dropped NULs included: the line ends
  // there as it does at 255 characters.
  void readLine(std::string& line, int location, size_t maxBytes = SIZE_MAX);
  std::string readLine(int location);
  void writeLine(std::string_view line, int location);
  void close(int location);

 private:
  int peek(int location);  // next byte, or -1 at the end
  std::string buffer_;
  size_t pos_ = 0;
  bool ended_ = false;  // the physical end or a 0x1A was reached
};

}  // namespace tabulon
