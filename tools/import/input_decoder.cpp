/*
 * Turns the input chunk by chunk into UTF-8, passing the bytes on as they are or sending them
 * through one iconv descriptor kept for the object's life. The constructor settles the encoding or
 * leaves it to the first two bytes, which decode() looks at before converting anything. Bytes that
 * cannot be converted yet wait in `carry_` and go in front of the next chunk, so chunks must come
 * in file order, the last one with `atEnd` set.
 */
#include "tools/import/input_decoder.h"

#include <iconv.h>

#include <cerrno>

#include "common/text.h"
#include "tools/import/import_limits.h"
#include "tools/import/import_text.h"

namespace tabulon::import {

InputDecoder::InputDecoder(std::string encoding) : name_(std::move(encoding)) {
  if (name_.empty()) {
    byMark_ = true;
  } else if (!equalsNoCase(name_, "UTF-8") && !equalsNoCase(name_, "UTF8")) {
    open(name_);
    needMark_ = equalsNoCase(name_, "UTF-16");
  }
}

InputDecoder::~InputDecoder() {
  if (cd_ != nullptr) ::iconv_close(static_cast<iconv_t>(cd_));
}

void InputDecoder::open(const std::string& name) {
  // A "/" would pass conversion flags (//TRANSLIT, //IGNORE), no encoding.
  iconv_t cd = name.find('/') != std::string::npos ? reinterpret_cast<iconv_t>(-1)
                                                   : ::iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw ImportError("--from: " + quote(name) +
                      " is no encoding this system knows (iconv -l lists them)");
  }
  cd_ = cd;
}

void InputDecoder::decode(std::string_view bytes, std::string& out, bool atEnd) {
  std::string input = std::move(carry_);
  carry_.clear();
  input.append(bytes);
  if (byMark_ || needMark_) {
    if (input.size() < 2 && !atEnd) {
      carry_ = std::move(input);
      return;
    }
    // Input shorter than two bytes matches neither mark. The mark is not removed here: iconv's
    // UTF-16 takes the byte order from it.
    bool mark = input.compare(0, 2, "\xFF\xFE") == 0 || input.compare(0, 2, "\xFE\xFF") == 0;
    if (byMark_ && mark) {
      name_ = "UTF-16";
      open(name_);
    } else if (needMark_ && !mark) {
      throw ImportError("the file has no UTF-16 byte order mark; give --from UTF-16LE or UTF-16BE");
    }
    byMark_ = needMark_ = false;
  }
  if (cd_ == nullptr) {
    out.append(input);
    return;
  }
  iconv_t cd = static_cast<iconv_t>(cd_);
  char* in = input.data();
  size_t inLeft = input.size();
  char buf[16384];
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    size_t r = ::iconv(cd, &in, &inLeft, &o, &oLeft);
    // Saved at once, since the append below may change errno.
    int e = errno;
    out.append(buf, static_cast<size_t>(o - buf));
    if (r != static_cast<size_t>(-1) || e == E2BIG) continue;
    if (e == EINVAL && !atEnd) {
      // A UTF-16 chunk of five bytes, say, converts four and keeps the fifth for the next call.
      carry_.assign(in, inLeft);
      return;
    }
    throw ImportError("bytes that are no " + name_ + " text (" +
                      byteName(static_cast<unsigned char>(*in)) +
                      (e == EINVAL ? ", cut short at the end" : "") + ")");
  }
}

}  // namespace tabulon::import
