// The input file's bytes, in the encoding it is written in, as UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "tools/import/import_limits.h"

namespace tabulon::import {

// The input's encoding to UTF-8. "UTF-8" passes the bytes through; any
// other name is given to iconv. Without a name, a UTF-16 byte order mark
// selects UTF-16 and anything else is taken as UTF-8.
class InputDecoder {
 public:
  explicit InputDecoder(std::string encoding);  // empty: UTF-8 or UTF-16 by its mark
  ~InputDecoder();
  InputDecoder(const InputDecoder&) = delete;
  InputDecoder& operator=(const InputDecoder&) = delete;
  // Appends the UTF-8 of `bytes` to `out`. A sequence cut by the chunk's end
  // is kept for the next call; bytes that are no text of the encoding throw
  // (the message is completed with the line by the caller).
  void decode(std::string_view bytes, std::string& out, bool atEnd);
  const std::string& name() const { return name_; }

 private:
  void open(const std::string& name);
  std::string name_;
  bool byMark_ = false;    // no name given: UTF-16 only by its mark
  bool needMark_ = false;  // UTF-16: the mark says which byte order
  void* cd_ = nullptr;     // iconv_t; none for UTF-8
  std::string carry_;
};

}  // namespace tabulon::import
