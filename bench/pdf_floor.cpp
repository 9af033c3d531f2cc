// The floor of `make bench`'s PDF figures: the least a program can do to
// write the same pages as a PDF. A printer stream (CR LF lines, a form
// feed after each letter) becomes one page a letter, each line one
// Tf/Td/Tj in a standard font that is not embedded, each page's text one
// stream compressed by one zlib stream kept for the run.
//
//   pdf_floor [--labels LINES] [--level N] IN OUT
//
// --labels: records of LINES lines, 30 to a sheet of 3 x 10 address labels.
// --level: zlib's level, 0 for none (the default is the level the PDF
// writer uses for its pages).
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::FILE* gFile = nullptr;
std::string gOut;
size_t gWritten = 0;  // bytes before gOut
std::vector<size_t> gOffsets{0};

size_t offset() {
  return gWritten + gOut.size();
}

void flush() {
  std::fwrite(gOut.data(), 1, gOut.size(), gFile);
  gWritten += gOut.size();
  gOut.clear();
}

int object() {
  gOffsets.push_back(offset());
  const int n = static_cast<int>(gOffsets.size() - 1);
  gOut += std::to_string(n) + " 0 obj\n";
  return n;
}

// The positions are whole points.
void number(std::string& s, int v) {
  char digits[12];
  int n = 0;
  if (v < 0) {
    s += '-';
    v = -v;
  }
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0)
    s += digits[--n];
}

}  // namespace

int main(int argc, char** argv) {
  int labelLines = 0, level = 1;
  int a = 1;
  for (; a + 1 < argc && argv[a][0] == '-'; a += 2) {
    if (std::strcmp(argv[a], "--labels") == 0) labelLines = std::atoi(argv[a + 1]);
    if (std::strcmp(argv[a], "--level") == 0) level = std::atoi(argv[a + 1]);
  }
  if (a + 2 != argc) {
    std::fprintf(stderr, "usage: pdf_floor [--labels LINES] [--level N] IN OUT\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[a], "rb");
  if (in == nullptr) return 1;
  std::string stream;
  char buffer[1 << 16];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
    stream.append(buffer, n);
  std::fclose(in);

  gFile = std::fopen(argv[a + 1], "wb");
  if (gFile == nullptr) return 1;
  z_stream z{};
  deflateInit(&z, level);
  gOut = "%PDF-1.4\n";
  // 1: the pages, 2: the font; each page and its contents after them.
  gOffsets.resize(3);
  std::vector<int> pages;
  std::string content, packed;
  auto endPage = [&] {
    deflateReset(&z);
    packed.resize(deflateBound(&z, content.size()));
    z.next_in = reinterpret_cast<Bytef*>(content.data());
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    const int page = object();
    gOut += "<</Type/Page/Parent 1 0 R/Contents " + std::to_string(page + 1) + " 0 R>>\nendobj\n";
    object();
    gOut += "<</Length " + std::to_string(packed.size()) +
            (level > 0 ? "/Filter/FlateDecode" : "") + ">>stream\n";
    gOut += level > 0 ? packed : content;
    gOut += "\nendstream\nendobj\n";
    pages.push_back(page);
    content.clear();
    if (gOut.size() >= (256 << 10)) flush();
  };
  auto line = [&](int x, int y, const char* text, size_t size) {
    content += "BT /F1 12 Tf ";
    number(content, x);
    content += ' ';
    number(content, y);
    content += " Td (";
    for (size_t i = 0; i < size; ++i) {
      if (text[i] == '(' || text[i] == ')' || text[i] == '\\') content += '\\';
      content += text[i];
    }
    content += ") Tj ET\n";
  };
  int row = 0, record = 0;
  for (size_t at = 0; at < stream.size();) {
    if (stream[at] == '\f') {
      endPage();
      row = 0;
      ++at;
      continue;
    }
    size_t end = stream.find("\r\n", at);
    if (end == std::string::npos) end = stream.size();
    if (labelLines > 0) {
      const int cell = record % 30;
      line(18 + (cell % 3) * 198, 792 - 36 - (cell / 3) * 72 - 12 * (row + 1), stream.data() + at,
           end - at);
      if (++row == labelLines) {
        row = 0;
        if (++record % 30 == 0) endPage();
      }
    } else {
      line(18, 792 - 12 * (row + 1), stream.data() + at, end - at);
      ++row;
    }
    at = end + 2;
  }
  if (!content.empty()) endPage();
  deflateEnd(&z);

  gOffsets[1] = offset();
  gOut += "1 0 obj\n<</Type/Pages/Count " + std::to_string(pages.size()) +
          "/MediaBox[0 0 612 792]/Resources<</Font<</F1 2 0 R>>>>/Kids[";
  for (int p : pages)
    gOut += std::to_string(p) + " 0 R ";
  gOut += "]>>\nendobj\n";
  gOffsets[2] = offset();
  gOut += "2 0 obj\n<</Type/Font/Subtype/Type1/BaseFont/Courier>>\nendobj\n";
  const int catalog = object();
  gOut += "<</Type/Catalog/Pages 1 0 R>>\nendobj\n";
  const size_t xref = offset();
  gOut += "xref\n0 " + std::to_string(gOffsets.size()) + "\n0000000000 65535 f \n";
  for (size_t i = 1; i < gOffsets.size(); ++i) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", gOffsets[i]);
    gOut += entry;
  }
  gOut += "trailer\n<</Size " + std::to_string(gOffsets.size()) + "/Root " +
          std::to_string(catalog) + " 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  flush();
  return std::ferror(gFile) || std::fclose(gFile) != 0 ? 1 : 0;
}
