// Drawing laid-out pages into a PDF, in a monospaced font found through
// fontconfig (regular and bold) and embedded as a subset of the code page's
// glyphs (of the stream's code page). The PDF is written out page by page as the pages come: each
// page's text written as its lines, one string a line, and compressed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/page_layout.h"
#include "pdf/pdf_writer.h"
#include "platform/code_page.h"

namespace tabulon::pdf {

class TrueTypeFont;
class PageWorkers;

struct RenderError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A face embedded in the PDFs: made once for the run, copied into each
// document that uses it.
struct EmbeddedFace {
  std::string baseFont;             // TAG+PostScriptName
  std::string fontDictionary;       // the font's entries but the references
  std::string descriptorEntries;    // likewise its descriptor's
  std::string fontFileEntries;      // the font file's dictionary but its length
  std::string fontFile, toUnicode;  // the streams' data, deflated
  std::array<bool, 256> hasGlyph{};
};

// The regular and the bold face of the font, and what every PDF of a run
// shares: the faces' subsets, compressed once, the compressor, and the
// threads that write the pages of long documents.
class Fonts {
 public:
  // Looks the family up through fontconfig; throws RenderError when
  // nothing can be loaded. `extraText` (UTF-8: a page header and footer)
  // holds the characters, beyond the code page's, the documents may show.
  explicit Fonts(const std::string& family = "DejaVu Sans Mono", std::string_view extraText = {},
                 const CodePage& codePage = codePage437());
  ~Fonts();
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  const FontMetrics& metrics() const { return metrics_; }
  // The name of the regular face as fontconfig found it.
  const std::string& name() const { return name_; }

  // The faces, by number: the code page's bytes 32..126 in the regular
  // (kLow) and the bold face (kLow + kBold), its bytes 127..255 (and the
  // space) likewise (kHigh, kHigh + kBold), and the characters of the extra
  // text (kExtra, regular). Each made on first use, from any thread. A
  // document embeds the halves it uses: most records use the first alone.
  static constexpr int kLow = 0, kHigh = 2, kBold = 1, kExtra = 4, kFaces = 5;
  const EmbeddedFace& face(int which) const;
  // The face of a byte of the stream.
  static int faceOf(uint8_t byte, bool bold) {
    return (byte >= 127 ? kHigh : kLow) + (bold ? kBold : 0);
  }
  // Where a character of header text is: the face (regular) and its code;
  // code 0 when the font has no glyph for it.
  std::pair<int, uint8_t> place(char32_t c) const;
  // The compressor of the caller's thread.
  Deflater& deflater() const { return *deflater_; }
  // The threads beside the caller's that a document's pages after its
  // first are written on (the same bytes as on one); 0 writes every page
  // on the caller's. At most the processors but one, and 5, by default.
  void setPageThreads(int threads) { pageThreads_ = threads; }
  // Started on first use; null when the pages are written on the caller's
  // thread alone.
  PageWorkers* workers() const;

 private:
  const EmbeddedFace& makeFace(int which) const;

  std::string family_;
  mutable std::mutex making_;  // of the faces and the bold face's file
  mutable std::unique_ptr<TrueTypeFont> files_[2];
  std::array<char32_t, 256> codePage_{};  // the Unicode character of each byte
  std::map<char32_t, uint8_t> codeOf_;    // the code page's bytes 32..255
  std::map<char32_t, uint8_t> extraOf_;   // the extra text's codes
  std::array<char32_t, 256> extraCodes_{};
  mutable std::unique_ptr<EmbeddedFace> faces_[kFaces];
  mutable std::atomic<const EmbeddedFace*> made_[kFaces] = {};
  std::unique_ptr<Deflater> deflater_;
  int pageThreads_;
  mutable std::once_flag workersStarted_;
  mutable std::unique_ptr<PageWorkers> workers_;
  FontMetrics metrics_;
  std::string name_;
};

// Sets fontconfig up ahead of the first Fonts (from any one thread, while
// no other uses fontconfig); the Fonts then finds it done.
void prepareLibraries();
// Frees what fontconfig keeps for the life of the process, so that a leak
// checker sees only real leaks. Call when no font is left.
void releaseLibraries();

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

struct Rgb {
  double r = 0, g = 0, b = 0;  // 0..1 each
};
struct Point {
  double x, y;
};

// Pixels as straight (not premultiplied) RGBA, rows from the top.
struct RgbaImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // 4 * width * height
};
// An image compressed once, for any PDF of the run.
struct EncodedImage {
  int width = 0, height = 0;
  std::string rgb, alpha;  // deflated; alpha empty when the image is opaque
};
std::shared_ptr<const EncodedImage> encodeImage(const RgbaImage& image);

class PdfDocument;

// A page's content stream as it is written, and its text state: the font
// and the start of the last line, in thousandths of a point. The faces it
// used and the characters it found no glyph for are added up.
struct PageContent {
  const Fonts* fonts = nullptr;
  const Geometry* g = nullptr;
  std::string data;
  int font = -1;
  double fontSize = 0;
  long long lineX = 0, lineY = 0, leading = 0;
  bool used[Fonts::kFaces] = {};
  int missingGlyphs = 0;

  void point(double x, double y);
  void useFont(int face, double size);
  bool moveText(double x, double y);
  void showBytes(std::string_view bytes, bool bold, bool quote, double size);
  void showText(double x, double y, std::string_view utf8, double size);
  // The page's glyphs as strings of text, and the header and footer.
  void glyphs(const Page& page, const std::string& header, const std::string& footer);
};

// A page handed to the workers, and what they made of it.
struct PageWork;

// What a page is drawn on, in points from the paper's top left corner, y
// downwards; later over earlier. Only within PdfDocument::addPage's call.
class PageCanvas {
 public:
  void fill(Rgb colour);  // of the shapes after it; black at first
  void rect(double x, double y, double w, double h);
  void polygon(const Point* points, size_t count);  // closed
  void circle(double cx, double cy, double radius);
  void strokeRect(double x, double y, double w, double h, double lineWidth);
  void line(double x1, double y1, double x2, double y2, double lineWidth);
  // The image stretched over the box; one image drawn on many pages is
  // stored once in the PDF.
  void image(const std::shared_ptr<const EncodedImage>& image, double x, double y, double w,
             double h);
  // Bytes of the code page on the baseline at (x, y), a glyph at each
  // pitch of the grid, in the text layer.
  void text(double x, double y, std::string_view bytes, bool bold = false);
  // UTF-8 text of any size on the baseline at (x, y), in the regular face:
  // the digits under a barcode.
  void label(double x, double y, std::string_view utf8, double size);
  // Filled rectangles of a grid of `unit`-sized cells whose top left corner
  // is (x, y): `count` of them, each as column, row, columns and rows from
  // `cells`. A matrix code's modules, written as small whole numbers.
  void cells(double x, double y, double unit, const int* cells, size_t count);

 private:
  friend class PdfDocument;
  explicit PageCanvas(PdfDocument& document) : d_(document) {}
  PdfDocument& d_;
};

class PdfDocument {
 public:
  PdfDocument(const Fonts& fonts, const Geometry& geometry, WriteBytes write,
              const DocumentInfo& info);
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // Throws RenderError when a write fails. The header and footer (UTF-8)
  // go on the lines above and below the grid; `draw`, when given, draws
  // on the page under its text. The pages of a document of more than one
  // may be made on the fonts' workers, the first too: they are written out
  // in order, and a failure is thrown by a later call (or by finish()).
  void addPage(const Page& page, const std::string& header = {}, const std::string& footer = {},
               const std::function<void(PageCanvas&)>& draw = {});
  // A sheet to hold against the stock: each label's outline, number and
  // text area, or the page's text grid, and rulers in mm and inches.
  void addAlignmentPage();
  // Writes the end of the PDF; throws RenderError on failure.
  void finish();
  // The pages added so far written out, as one thread would have written
  // them before what the caller failed with next: throws as addPage does.
  // Nothing once the document failed.
  void writeAdded();
  // Characters of the stream the regular font has no glyph for (they are
  // drawn as the font's missing-glyph box).
  int missingGlyphs() const { return c_.missingGlyphs; }

 private:
  friend class PageCanvas;
  void beginPage();
  bool shifted() const;
  // The page in hand compressed and written on this thread.
  void endPage();
  // The pages handed to the workers written out, but the last `keep`;
  // only those done already when `wait` is false.
  void writeDone(size_t keep, bool wait);
  // Every page handed over written, the first too.
  void writeAll();
  // The page made (here, or by the workers) and written in its turn.
  void make(std::unique_ptr<PageWork> page);
  void writeMade(std::unique_ptr<PageWork> page);
  void handOver();
  void writePage(const std::string& compressed);
  void check();

  const Fonts& fonts_;
  Geometry g_;
  DocumentInfo info_;
  PdfFile file_;
  int pagesObject_, resourcesObject_;
  std::vector<int> pages_;
  // The page written on this thread (and what all pages used); the last
  // page's compressed length, which the file's identifier holds.
  PageContent c_;
  std::string compressed_;
  size_t lastCompressed_ = 0;
  std::map<const EncodedImage*, int> imageObjects_;
  std::vector<std::shared_ptr<const EncodedImage>> images_;
  int pagesAdded_ = 0;
  PageWorkers* workers_ = nullptr;
  std::deque<std::unique_ptr<PageWork>> inFlight_;  // in page order
  std::vector<std::unique_ptr<PageWork>> spare_;
  std::vector<PageWork*> batch_;    // the last of inFlight_, not handed over yet
  std::unique_ptr<PageWork> held_;  // the first page, until a second comes
  size_t batchGlyphs_ = 0;
  bool failed_ = false;  // a page's failure thrown
};

}  // namespace tabulon::pdf
