// Drawing laid-out pages into a PDF with cairo, in a monospaced font found
// through fontconfig (regular and bold), each character of the stream's
// code page as its glyph. The PDF is written out page by page as the pages come.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "pdf/page_layout.h"
#include "platform/code_page.h"

typedef struct _cairo_font_face cairo_font_face_t;
typedef struct _cairo_scaled_font cairo_scaled_font_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;

namespace tabulon::pdf {

struct RenderError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The regular and the bold face of the font.
class Fonts {
 public:
  // Looks the family up through fontconfig; throws RenderError when
  // nothing can be loaded.
  explicit Fonts(const std::string& family = "DejaVu Sans Mono");
  ~Fonts();
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  const FontMetrics& metrics() const { return metrics_; }
  cairo_font_face_t* face(bool bold) const { return bold ? bold_ : regular_; }
  // The name of the regular face as fontconfig found it.
  const std::string& name() const { return name_; }

 private:
  cairo_font_face_t* regular_ = nullptr;
  cairo_font_face_t* bold_ = nullptr;
  FontMetrics metrics_;
  std::string name_;
};

// Frees what cairo and fontconfig keep for the life of the process, so
// that a leak checker sees only real leaks. Call when no font or document
// is left.
void releaseLibraries();

// Receives the PDF's bytes; false when they could not be written.
using WriteBytes = std::function<bool(const unsigned char* data, size_t size)>;

// What the document says of itself, and how the whole page is moved.
struct DocumentInfo {
  std::string title;    // never empty for a job: the caller names the input
  std::string creator;  // the program
  // The creation date, seconds since 1970 (SOURCE_DATE_EPOCH); negative:
  // now. With one the same input gives the same bytes.
  long long date = -1;
  // The page's content moved by (offsetX, offsetY) and scaled by `scale`
  // about the paper's centre: one printer's shift undone.
  double offsetX = 0, offsetY = 0, scale = 1;
  // The code page of the stream's bytes: its glyphs and its text layer.
  const CodePage* page = &codePage437();
};

class PdfDocument {
 public:
  PdfDocument(const Fonts& fonts, const Geometry& geometry, WriteBytes write,
              const DocumentInfo& info);
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // Throws RenderError when cairo fails (a failed write included). The
  // header and footer (UTF-8) go on the lines above and below the grid.
  void addPage(const Page& page, const std::string& header = {}, const std::string& footer = {});
  // A sheet to hold against the stock: each label's outline, number and
  // text area, or the page's text grid, and rulers in mm and inches.
  void addAlignmentPage();
  // Writes the end of the PDF; throws RenderError on failure.
  void finish();
  // Characters of the stream the regular font has no glyph for (they are
  // drawn as the font's missing-glyph box).
  int missingGlyphs() const { return missingGlyphs_; }

 private:
  struct Face {
    cairo_scaled_font_t* font = nullptr;
    std::array<unsigned long, 256> glyph{};  // 0: the font has none
    unsigned long space = 0;
  };
  void check(const char* what);
  void release();
  void beginPage();
  void text(double x, double y, const std::string& utf8);

  Geometry g_;
  DocumentInfo info_;
  WriteBytes write_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  Face faces_[2];
  int missingGlyphs_ = 0;
  bool finished_ = false;
};

}  // namespace tabulon::pdf
