/*
 * Turns values into PDF syntax and objects into a file that ends in a cross-reference table. A
 * number comes from reserve(), begin() notes the byte position where that object starts, and
 * finish() turns the noted positions into the table. A position is the bytes already handed over
 * plus those still in the buffer, so a flush in between leaves it right. A failed write isn't
 * thrown here but remembered for failed().
 */
#include "pdf/pdf_writer.h"

#include <libdeflate.h>

#include <cmath>
#include <new>
#include <stdexcept>

namespace tabulon::pdf {

Deflater::Deflater(int level) : c_(libdeflate_alloc_compressor(level)) {
  if (c_ == nullptr) throw std::bad_alloc();
}

Deflater::~Deflater() {
  libdeflate_free_compressor(c_);
}

// The bound is the worst case for this input size, so a result of 0 is unexpected and thrown. `in`
// must not view `out`, which is resized before `in` is read.
void Deflater::compress(std::string_view in, std::string& out) {
  out.resize(libdeflate_zlib_compress_bound(c_, in.size()));
  const size_t n = libdeflate_zlib_compress(c_, in.data(), in.size(), out.data(), out.size());
  if (n == 0) throw std::runtime_error("deflate failed");
  out.resize(n);
}

void appendInt(std::string& out, long long value) {
  char digits[24];
  int n = 0;
  const bool negative = value < 0;
  unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value)
                                  : static_cast<unsigned long long>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) out += '-';
  while (n > 0)
    out += digits[--n];
}

// -1250 gives -1.25: the sign, then 1, then the digits of 250 until the rest is 0. 1005 gives
// 1.005, its zeros kept because the divisor still steps down.
void appendThousandths(std::string& out, long long thousandths) {
  if (thousandths < 0) {
    out += '-';
    thousandths = -thousandths;
  }
  appendInt(out, thousandths / 1000);
  int frac = static_cast<int>(thousandths % 1000);
  if (frac == 0) return;
  out += '.';
  for (int div = 100; frac != 0; div /= 10) {
    out += static_cast<char>('0' + frac / div);
    frac %= div;
  }
}

// Rounding comes before the sign is looked at, so -0.0004 becomes a plain 0.
void appendNumber(std::string& out, double value) {
  appendThousandths(out, std::llround(value * 1000));
}

void appendLiteral(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
}

void appendTextString(std::string& out, std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8)
    ascii = ascii && static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) < 127;
  if (ascii) {
    out += '(';
    appendLiteral(out, utf8);
    out += ')';
    return;
  }
  static const char kHex[] = "0123456789ABCDEF";
  auto unit = [&](unsigned u) {
    for (int shift = 12; shift >= 0; shift -= 4)
      out += kHex[u >> shift & 0xF];
  };
  out += "<FEFF";
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // A byte that starts no sequence is taken alone, as the character of its own value.
    const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; k < n && i + k < utf8.size(); ++k)
      c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    // A surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives D83D and DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
  }
  out += '>';
}

PdfFile::PdfFile(WriteBytes write) : write_(std::move(write)) {
  // The version, and bytes past ASCII that mark the file as binary.
  out_ = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
}

int PdfFile::reserve() {
  offsets_.push_back(0);
  return static_cast<int>(offsets_.size() - 1);
}

void PdfFile::begin(int number) {
  offsets_[number] = written_ + out_.size();
  appendInt(out_, number);
  out_ += " 0 obj\n";
}

void PdfFile::end() {
  out_ += "\nendobj\n";
}

// `entries` follows the length's digits directly, so it has to begin with a delimiter, such as a
// name's slash. The newline before endstream is not counted in the length.
void PdfFile::stream(int number, std::string_view entries, std::string_view data) {
  begin(number);
  out_ += "<</Length ";
  appendInt(out_, static_cast<long long>(data.size()));
  out_ += entries;
  out_ += ">>stream\n";
  out_ += data;
  out_ += "\nendstream";
  end();
}

// After a failure nothing more reaches the writer, but the buffer is still counted and emptied, so
// it doesn't grow.
void PdfFile::flush() {
  if (!failed_ && !out_.empty() &&
      !write_(reinterpret_cast<const unsigned char*>(out_.data()), out_.size()))
    failed_ = true;
  written_ += out_.size();
  out_.clear();
}

void PdfFile::flushSome() {
  if (out_.size() >= (256 << 10)) flush();
}

void PdfFile::finish(int root, int info, std::string_view id) {
  const unsigned long long xref = written_ + out_.size();
  out_ += "xref\n0 ";
  appendInt(out_, static_cast<long long>(offsets_.size()));
  out_ += "\n0000000000 65535 f \n";
  char entry[21];
  for (size_t i = 1; i < offsets_.size(); ++i) {
    unsigned long long v = offsets_[i];
    // Entries are exactly 20 bytes, as readers seek to them by number: an object begun right after
    // the 15-byte file header gets 0000000015 as its offset.
    for (int k = 9; k >= 0; --k) {
      entry[k] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    std::char_traits<char>::copy(entry + 10, " 00000 n \n", 10);
    out_.append(entry, 20);
  }
  out_ += "trailer\n<</Size ";
  appendInt(out_, static_cast<long long>(offsets_.size()));
  out_ += "/Root ";
  appendInt(out_, root);
  out_ += " 0 R/Info ";
  appendInt(out_, info);
  out_ += " 0 R/ID[<";
  out_ += id;
  out_ += "><";
  out_ += id;
  out_ += ">]>>\nstartxref\n";
  appendInt(out_, static_cast<long long>(xref));
  out_ += "\n%%EOF\n";
  flush();
}

}  // namespace tabulon::pdf
