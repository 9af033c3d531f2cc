// The bytes of a PDF file: numbered objects written as they come, their
// places kept for the cross-reference table at the end; and the one
// compressor of a run, reused for every stream.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct libdeflate_compressor;

namespace tabulon::pdf {

// Receives the PDF's bytes; false when they could not be written.
using WriteBytes = std::function<bool(const unsigned char* data, size_t size)>;

// Deflate (zlib format, as /FlateDecode reads it), of whole buffers: a
// third faster than zlib's streams on a page's text, and smaller. One
// compressor for the life of the object: making it costs more than a page.
class Deflater {
 public:
  explicit Deflater(int level);  // 1 (fastest) to 12 (smallest)
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  // `out` replaced by the compressed `in`.
  void compress(std::string_view in, std::string& out);

 private:
  libdeflate_compressor* c_;
};

// Numbers as PDF writes them: thousandths, trailing zeros dropped.
void appendInt(std::string& out, long long value);
void appendThousandths(std::string& out, long long thousandths);
void appendNumber(std::string& out, double value);
// A literal string's contents: ( ) and \ escaped; no byte is below 32.
void appendLiteral(std::string& out, std::string_view bytes);
// A text string for the document information (PDFDocEncoding when it is
// plain ASCII, else UTF-16 with its byte order mark), brackets included.
void appendTextString(std::string& out, std::string_view utf8);

class PdfFile {
 public:
  explicit PdfFile(WriteBytes write);

  // A new object's number; it must be written before finish().
  int reserve();
  // Begins object `number` ("N 0 obj"): what follows is appended to out().
  void begin(int number);
  void end();
  // A whole stream object whose dictionary holds `entries` besides its
  // /Length; `data` is as written.
  void stream(int number, std::string_view entries, std::string_view data);
  std::string& out() { return out_; }
  // Hands what has been written so far over once it is large enough.
  void flushSome();
  // The cross-reference table and the trailer; everything handed over.
  void finish(int root, int info, std::string_view id);
  bool failed() const { return failed_; }

 private:
  void flush();

  WriteBytes write_;
  std::string out_;
  unsigned long long written_ = 0;  // handed over before out_
  std::vector<unsigned long long> offsets_{0};
  bool failed_ = false;
};

}  // namespace tabulon::pdf
