#include "pdf/pdf_render.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pdf/true_type.h"
#include "platform/code_page.h"
#include "platform/cp437.h"
#include "platform/thread_without_signals.h"
#include "platform/write_all.h"

namespace tabulon::pdf {

namespace {

// Pages are compressed fast: a page's text comes out 1.5 % larger than at
// the best level, in two thirds of the time.
constexpr int kPageLevel = 1;

struct FontFile {
  std::string path;
  int index = 0;
  std::string name;
};

// The file fontconfig gives for the family at the weight.
FontFile findFont(const std::string& family, int weight) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
  if (pattern == nullptr) throw RenderError("bad font name " + family);
  FcPatternAddInteger(pattern, FC_WEIGHT, weight);
  FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr)
    throw RenderError("no font found for " + family + " (is fontconfig set up?)");
  FontFile f;
  FcChar8* s = nullptr;
  if (FcPatternGetString(match, FC_FULLNAME, 0, &s) == FcResultMatch ||
      FcPatternGetString(match, FC_FAMILY, 0, &s) == FcResultMatch)
    f.name = reinterpret_cast<const char*>(s);
  if (FcPatternGetString(match, FC_FILE, 0, &s) == FcResultMatch)
    f.path = reinterpret_cast<const char*>(s);
  FcPatternGetInteger(match, FC_INDEX, 0, &f.index);
  FcPatternDestroy(match);
  if (f.path.empty()) throw RenderError("no font file found for " + family);
  return f;
}

std::unique_ptr<TrueTypeFont> loadFont(const FontFile& f) {
  const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw RenderError("cannot open the font's file " + f.path + ": " + std::strerror(errno));
  std::string bytes;
  const int err = readAll(fd, bytes);
  ::close(fd);
  if (err != 0)
    throw RenderError("cannot read the font's file " + f.path + ": " + std::strerror(err));
  try {
    return std::make_unique<TrueTypeFont>(std::move(bytes), f.index);
  } catch (const FontFileError& e) {
    throw RenderError("cannot load the font " + f.name + ": " + e.what());
  }
}

// The code points of UTF-8 text; a byte that is no UTF-8 stands for itself.
std::u32string codePoints(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const Utf8Char c = decodeUtf8(s, i);
    if (c.size == 0) {
      out += static_cast<char32_t>(static_cast<unsigned char>(s[i]));
      ++i;
    } else {
      out += c.codePoint;
      i += c.size;
    }
  }
  return out;
}

void appendHex(std::string& out, unsigned value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += kHex[value >> shift & 0xF];
}

// The map from codes back to characters that gives the text layer.
std::string toUnicodeMap(const std::array<char32_t, 256>& characters, int first, int last) {
  std::string entries;
  int count = 0;
  std::string out =
      "/CIDInit/ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo<</Registry(Adobe)/Ordering(UCS)/Supplement 0>>def\n"
      "/CMapName/Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<00><FF>\nendcodespacerange\n";
  auto flush = [&] {
    if (count == 0) return;
    appendInt(out, count);
    out += " beginbfchar\n" + entries + "endbfchar\n";
    entries.clear();
    count = 0;
  };
  for (int k = first; k <= last; ++k) {
    char32_t c = characters[k];
    if (c == 0) continue;
    entries += '<';
    appendHex(entries, static_cast<unsigned>(k), 2);
    entries += "><";
    if (c >= 0x10000) {
      c -= 0x10000;
      appendHex(entries, 0xD800 + (c >> 10), 4);
      appendHex(entries, 0xDC00 + (c & 0x3FF), 4);
    } else {
      appendHex(entries, c, 4);
    }
    entries += ">\n";
    if (++count == 100) flush();
  }
  flush();
  out += "endcmap\nCMapName currentdict/CMap defineresource pop\nend\nend\n";
  return out;
}

unsigned long long fnv(std::string_view s, unsigned long long h = 14695981039346656037ULL) {
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

void appendFine(std::string& out, double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.6f", value);
  std::string_view s = text;
  while (s.back() == '0')
    s.remove_suffix(1);
  if (s.back() == '.') s.remove_suffix(1);
  out += s;
}

// A length in thousandths of a point, as the text's moves are written.
long long thousandths(double v) {
  return static_cast<long long>(std::floor(v * 1000 + 0.5));
}

bool gFontconfigUsed = false;

}  // namespace

void prepareLibraries() {
  if (FcInit()) gFontconfigUsed = true;
}

void releaseLibraries() {
  if (gFontconfigUsed) FcFini();
  gFontconfigUsed = false;
}

Fonts::Fonts(const std::string& family, std::string_view extraText, const CodePage& codePage) {
  for (int b = 0; b < 256; ++b)
    codePage_[b] = codePage.toUnicode(static_cast<uint8_t>(b));
  if (!FcInit()) throw RenderError("fontconfig cannot be initialised");
  gFontconfigUsed = true;
  const FontFile regular = findFont(family, FC_WEIGHT_REGULAR);
  family_ = family;
  name_ = regular.name;
  files_[0] = loadFont(regular);
  const TrueTypeFont& f = *files_[0];
  metrics_.ascent = static_cast<double>(f.ascender()) / f.unitsPerEm();
  metrics_.descent = static_cast<double>(f.descender()) / f.unitsPerEm();
  if (const uint16_t m = f.glyphOf('M'); m != 0)
    metrics_.advance = static_cast<double>(f.advance(m)) / f.unitsPerEm();
  // Bytes below 32 are never drawn: they are the stream's controls.
  for (int b = 255; b >= 32; --b)
    if (codePage_[b] != 0) codeOf_[codePage_[b]] = static_cast<uint8_t>(b);
  int next = 32;
  for (char32_t c : codePoints(extraText)) {
    if (c < 32 || codeOf_.count(c) != 0 || extraOf_.count(c) != 0 || next > 255) continue;
    extraCodes_[next] = c;
    extraOf_[c] = static_cast<uint8_t>(next++);
  }
  deflater_ = std::make_unique<Deflater>(kPageLevel);
  // A worker makes a labels page in a few times what the layout takes to
  // hand it over: up to five keep up (more only wait on each other).
  cpu_set_t cpus;
  const int processors = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  pageThreads_ = std::clamp(processors - 1, 0, 5);
}

std::pair<int, uint8_t> Fonts::place(char32_t c) const {
  if (const auto it = codeOf_.find(c); it != codeOf_.end())
    return {faceOf(it->second, false), it->second};
  if (const auto it = extraOf_.find(c); it != extraOf_.end()) return {kExtra, it->second};
  return {kLow, 0};
}

const EmbeddedFace& Fonts::face(int which) const {
  if (const EmbeddedFace* made = made_[which].load(std::memory_order_acquire)) return *made;
  const std::lock_guard<std::mutex> lock(making_);
  if (const EmbeddedFace* made = made_[which].load(std::memory_order_relaxed)) return *made;
  const EmbeddedFace& e = makeFace(which);
  made_[which].store(&e, std::memory_order_release);
  return e;
}

const EmbeddedFace& Fonts::makeFace(int which) const {
  const bool bold = which != kExtra && (which & kBold) != 0;
  // The bold face's file is read when a document first shows bold.
  if (bold && !files_[1]) files_[1] = loadFont(findFont(family_, FC_WEIGHT_BOLD));
  const TrueTypeFont& f = *files_[bold ? 1 : 0];
  std::array<char32_t, 256> characters{};
  if (which == kExtra) {
    characters = extraCodes_;
  } else {
    const bool high = which >= kHigh;
    for (int k = high ? 127 : 32; k < (high ? 256 : 127); ++k)
      characters[k] = codePage_[k];
    // The space in both halves: a run of either goes on across blanks.
    characters[32] = codePage_[32];
  }
  auto e = std::make_unique<EmbeddedFace>();
  std::array<uint16_t, 256> glyphs{};
  int first = 256, last = 0;
  for (int k = 0; k < 256; ++k) {
    if (characters[k] == 0) continue;
    glyphs[k] = f.glyphOf(characters[k]);
    e->hasGlyph[k] = glyphs[k] != 0;
    first = std::min(first, k);
    last = std::max(last, k);
  }
  if (first > last) first = last = 32;
  const std::string file = f.subset(glyphs);
  // Made once for the run: the best compression is worth its time.
  Deflater best(12);
  best.compress(file, e->fontFile);
  e->fontFileEntries = "/Filter/FlateDecode/Length1 " + std::to_string(file.size());
  best.compress(toUnicodeMap(characters, first, last), e->toUnicode);
  // A tag of six letters that names this subset.
  unsigned long long h = fnv(file, fnv(std::to_string(which)));
  std::string tag;
  for (int k = 0; k < 6; ++k, h /= 26)
    tag += static_cast<char>('A' + h % 26);
  e->baseFont = tag + "+" + f.postScriptName();
  const double unit = 1000.0 / f.unitsPerEm();
  std::string& d = e->fontDictionary;
  d = "/Type/Font/Subtype/TrueType/BaseFont/" + e->baseFont + "/FirstChar ";
  appendInt(d, first);
  d += "/LastChar ";
  appendInt(d, last);
  d += "/Widths[";
  for (int k = first; k <= last; ++k) {
    if (k > first) d += ' ';
    appendNumber(d, f.advance(glyphs[k]) * unit);
  }
  d += ']';
  std::string& fd = e->descriptorEntries;
  fd = "/Type/FontDescriptor/FontName/" + e->baseFont + "/Flags ";
  // Symbolic: the codes are the font's own; fixed pitch where it is.
  appendInt(fd, 4 | (f.fixedPitch() ? 1 : 0));
  fd += "/FontBBox[";
  const std::array<int, 4> box = f.boundingBox();
  for (int k = 0; k < 4; ++k) {
    if (k > 0) fd += ' ';
    appendNumber(fd, box[k] * unit);
  }
  fd += "]/ItalicAngle 0/Ascent ";
  appendNumber(fd, f.ascender() * unit);
  fd += "/Descent ";
  appendNumber(fd, -f.descender() * unit);
  fd += "/CapHeight ";
  appendNumber(fd, f.capHeight() * unit);
  fd += bold ? "/StemV 140" : "/StemV 80";
  faces_[which] = std::move(e);
  return *faces_[which];
}

std::shared_ptr<const EncodedImage> encodeImage(const RgbaImage& image) {
  auto e = std::make_shared<EncodedImage>();
  e->width = image.width;
  e->height = image.height;
  const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  if (image.rgba.size() < 4 * pixels) throw RenderError("an image's pixels are cut short");
  std::string rgb(3 * pixels, '\0'), alpha(pixels, '\0');
  bool opaque = true;
  for (size_t i = 0; i < pixels; ++i) {
    rgb[3 * i] = static_cast<char>(image.rgba[4 * i]);
    rgb[3 * i + 1] = static_cast<char>(image.rgba[4 * i + 1]);
    rgb[3 * i + 2] = static_cast<char>(image.rgba[4 * i + 2]);
    alpha[i] = static_cast<char>(image.rgba[4 * i + 3]);
    opaque = opaque && image.rgba[4 * i + 3] == 255;
  }
  Deflater deflater(9);
  deflater.compress(rgb, e->rgb);
  if (!opaque) deflater.compress(alpha, e->alpha);
  return e;
}

// --- the canvas --------------------------------------------------------------

void PageCanvas::fill(Rgb c) {
  std::string& o = d_.c_.data;
  for (double v : {c.r, c.g, c.b}) {
    appendNumber(o, std::clamp(v, 0.0, 1.0));
    o += ' ';
  }
  o += "rg ";
  for (double v : {c.r, c.g, c.b}) {
    appendNumber(o, std::clamp(v, 0.0, 1.0));
    o += ' ';
  }
  o += "RG\n";
}

void PageCanvas::rect(double x, double y, double w, double h) {
  d_.c_.point(x, y + h);
  appendNumber(d_.c_.data, w);
  d_.c_.data += ' ';
  appendNumber(d_.c_.data, h);
  d_.c_.data += " re f\n";
}

void PageCanvas::polygon(const Point* points, size_t count) {
  if (count < 3) return;
  for (size_t i = 0; i < count; ++i) {
    d_.c_.point(points[i].x, points[i].y);
    d_.c_.data += i == 0 ? "m " : "l ";
  }
  d_.c_.data += "h f\n";
}

void PageCanvas::circle(double cx, double cy, double r) {
  // Four quarter arcs, each a cubic curve.
  const double k = 0.5522847498 * r;
  std::string& o = d_.c_.data;
  d_.c_.point(cx + r, cy);
  o += "m ";
  const double arcs[4][6] = {{cx + r, cy - k, cx + k, cy - r, cx, cy - r},
                             {cx - k, cy - r, cx - r, cy - k, cx - r, cy},
                             {cx - r, cy + k, cx - k, cy + r, cx, cy + r},
                             {cx + k, cy + r, cx + r, cy + k, cx + r, cy}};
  for (const auto& a : arcs) {
    d_.c_.point(a[0], a[1]);
    d_.c_.point(a[2], a[3]);
    d_.c_.point(a[4], a[5]);
    o += "c ";
  }
  o += "h f\n";
}

void PageCanvas::strokeRect(double x, double y, double w, double h, double lineWidth) {
  std::string& o = d_.c_.data;
  appendNumber(o, lineWidth);
  o += " w ";
  d_.c_.point(x, y + h);
  appendNumber(o, w);
  o += ' ';
  appendNumber(o, h);
  o += " re S\n";
}

void PageCanvas::line(double x1, double y1, double x2, double y2, double lineWidth) {
  std::string& o = d_.c_.data;
  appendNumber(o, lineWidth);
  o += " w ";
  d_.c_.point(x1, y1);
  o += "m ";
  d_.c_.point(x2, y2);
  o += "l S\n";
}

void PageCanvas::image(const std::shared_ptr<const EncodedImage>& image, double x, double y,
                       double w, double h) {
  if (!image || image->width <= 0 || image->height <= 0) return;
  int& number = d_.imageObjects_[image.get()];
  PdfFile& file = d_.file_;
  if (number == 0) {
    // Numbered after the pages before this one, as on one thread.
    d_.writeAll();
    d_.images_.push_back(image);
    number = file.reserve();
    std::string entries = "/Type/XObject/Subtype/Image/Width " + std::to_string(image->width) +
                          "/Height " + std::to_string(image->height) +
                          "/BitsPerComponent 8/Filter/FlateDecode/ColorSpace/";
    if (!image->alpha.empty()) {
      const int mask = file.reserve();
      file.stream(mask, entries + "DeviceGray", image->alpha);
      entries += "DeviceRGB/SMask " + std::to_string(mask) + " 0 R";
    } else {
      entries += "DeviceRGB";
    }
    file.stream(number, entries, image->rgb);
  }
  std::string& o = d_.c_.data;
  o += "q ";
  appendNumber(o, w);
  o += " 0 0 ";
  appendNumber(o, h);
  o += ' ';
  d_.c_.point(x, y + h);
  o += "cm /Im";
  appendInt(o, number);
  o += " Do Q\n";
}

void PageCanvas::text(double x, double y, std::string_view bytes, bool bold) {
  if (bytes.empty()) return;
  std::string& o = d_.c_.data;
  o += "BT\n";
  d_.c_.lineX = d_.c_.lineY = 0;
  d_.c_.useFont(Fonts::faceOf(static_cast<uint8_t>(bytes[0]), bold), d_.g_.fontSize);
  d_.c_.moveText(x, y);
  d_.c_.showBytes(bytes, bold, false, d_.g_.fontSize);
  o += "ET\n";
}

void PageCanvas::cells(double x, double y, double unit, const int* cells, size_t count) {
  if (count == 0) return;
  std::string& o = d_.c_.data;
  // The grid's own space: a cell a unit, rows downwards.
  o += "q ";
  appendNumber(o, unit);
  o += " 0 0 ";
  appendNumber(o, -unit);
  o += ' ';
  d_.c_.point(x, y);
  o += "cm\n";
  for (size_t i = 0; i < count; ++i, cells += 4) {
    for (int k = 0; k < 4; ++k) {
      appendInt(o, cells[k]);
      o += ' ';
    }
    o += "re\n";
  }
  o += "f Q\n";
}

void PageCanvas::label(double x, double y, std::string_view utf8, double size) {
  std::string& o = d_.c_.data;
  o += "BT\n";
  d_.c_.lineX = d_.c_.lineY = 0;
  d_.c_.showText(x, y, utf8, size);
  o += "ET\n";
}

// --- the document ------------------------------------------------------------

void PageContent::point(double x, double y) {
  appendNumber(data, x);
  data += ' ';
  appendNumber(data, g->pageHeight - y);
  data += ' ';
}

void PageContent::useFont(int face, double size) {
  if (face == font && size == fontSize) return;
  fonts->face(face);  // made on its first use in the run
  used[face] = true;
  font = face;
  fontSize = size;
  data += "/F";
  appendInt(data, face + 1);
  data += ' ';
  appendFine(data, size);
  data += " Tf\n";
}

// Moves to the start of a string at (x, y), from the start of the last:
// true when that is the next line, which the string's quote operator
// reaches without a move of its own.
bool PageContent::moveText(double x, double y) {
  const long long X = thousandths(x), Y = thousandths(g->pageHeight - y);
  // The next line, within the rounding of the positions: the error is
  // taken back by the next move, never added up.
  const long long down = lineY - Y - leading;
  if (X == lineX && leading != 0 && down >= -1 && down <= 1) {
    lineY -= leading;
    return true;
  }
  appendThousandths(data, X - lineX);
  data += ' ';
  appendThousandths(data, Y - lineY);
  data += " Td";
  lineX = X;
  lineY = Y;
  return false;
}

// The bytes as strings of their faces, switched where a byte lies in the
// other half of the code page; a blank stays in the face it follows.
void PageContent::showBytes(std::string_view bytes, bool bold, bool quote, double size) {
  data += '(';
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (const int face = Fonts::faceOf(byte, bold); face != font && byte != ' ') {
      data += quote ? ")'\n" : ")Tj\n";
      quote = false;
      useFont(face, size);
      data += '(';
    }
    if (c == '(' || c == ')' || c == '\\') data += '\\';
    data += c;
  }
  data += quote ? ")'\n" : ")Tj\n";
}

void PageContent::showText(double x, double y, std::string_view utf8, double size) {
  bool open = false;
  for (char32_t c : codePoints(utf8)) {
    auto [face, code] = fonts->place(c);
    // The space is in both halves of the code page.
    if (c == U' ' && open && font != Fonts::kExtra) face = font;
    if (!open || face != font) {
      if (open) data += ")Tj\n";
      useFont(face, size);
      if (!open && moveText(x, y)) data += "T*";
      data += '(';
      open = true;
    }
    if (code == '(' || code == ')' || code == '\\') data += '\\';
    data += static_cast<char>(code);
  }
  if (open) data += ")Tj\n";
}

void PageContent::glyphs(const Page& page, const std::string& header, const std::string& footer) {
  // A string for each run of glyphs of one face on a line, in the order
  // of the stream, so that a viewer copies the text in reading order.
  const std::vector<PlacedGlyph>& glyphs = page.glyphs;
  const size_t count = glyphs.size();
  // Blanks are filled in only on a page written in reading order, where no
  // place is struck twice and a gap between two glyphs is truly blank.
  bool inOrder = true;
  for (size_t k = 1; k < count && inOrder; ++k) {
    const PlacedGlyph &a = glyphs[k - 1], &b = glyphs[k];
    inOrder = b.y > a.y || (b.y == a.y && b.x > a.x);
  }
  data += "BT\n";
  lineX = lineY = 0;
  leading = thousandths(g->pitchY);
  appendThousandths(data, leading);
  data += " TL\n";
  const double pitch = g->pitchX;
  size_t i = 0;
  while (i < count) {
    const PlacedGlyph& first = glyphs[i];
    const bool bold = first.bold;
    useFont(Fonts::faceOf(first.byte, bold), g->fontSize);
    bool quote = moveText(first.x, first.y);
    const EmbeddedFace* face = &fonts->face(font);
    data += '(';
    double lastX = first.x;
    for (;;) {
      const uint8_t byte = glyphs[i].byte;
      // A byte of the other half of the code page: its face, the string
      // going on where the last ended.
      if (const int f = Fonts::faceOf(byte, bold); f != font) {
        data += quote ? ")'\n" : ")Tj\n";
        quote = false;
        useFont(f, g->fontSize);
        face = &fonts->face(f);
        data += '(';
      }
      if (!face->hasGlyph[byte]) ++missingGlyphs;
      if (byte == '(' || byte == ')' || byte == '\\') data += '\\';
      data += static_cast<char>(byte);
      if (++i == count) break;
      const PlacedGlyph& n = glyphs[i];
      if (n.bold != bold || n.y != first.y) break;
      // The blanks between two glyphs of the line go in as spaces: the
      // string runs on without a move of its own.
      const double steps = (n.x - lastX) / pitch;
      const long long k = std::llround(steps);
      if (k < 1 || std::fabs(steps - static_cast<double>(k)) > 1.0 / 64 || (!inOrder && k != 1))
        break;
      data.append(static_cast<size_t>(k - 1), ' ');
      lastX = n.x;
    }
    data += quote ? ")'\n" : ")Tj\n";
  }
  if (!header.empty() || !footer.empty()) {
    const Cell& grid = g->cells.front();
    showText(grid.textX, grid.textY - g->pitchY + g->baseline, header, g->fontSize);
    showText(grid.textX, grid.textY + g->cellLines * g->pitchY + g->baseline, footer, g->fontSize);
  }
  data += "ET\n";
}

// --- the workers -------------------------------------------------------------

namespace {

// Pages go to a worker in batches of about this many glyphs; at most so
// many pages are made at once.
constexpr size_t kBatchGlyphs = 4096, kBatchPages = 16, kMostInFlight = 64;

}  // namespace

struct PageWork {
  Page page;
  std::string header, footer;
  bool shifted = false;
  // What was drawn on the caller's thread first, the text then added.
  PageContent content;
  std::string compressed;
  std::exception_ptr failure;
  bool done = false;  // under the workers' lock
};

namespace {

// The page's text written after what is drawn, the transform closed, and
// the whole compressed.
void makePage(PageWork& w, Deflater& deflater) {
  w.content.glyphs(w.page, w.header, w.footer);
  if (w.shifted) w.content.data += "Q\n";
  deflater.compress(w.content.data, w.compressed);
}

}  // namespace

// Threads that make the pages handed to them, a few at a time (a page is
// soon made: one at a time the threads would mostly wait on each other),
// each with a compressor of its own; whoever handed a page over waits for
// it.
class PageWorkers {
 public:
  explicit PageWorkers(int threads) {
    for (int k = 0; k < threads; ++k) {
      try {
        threads_.push_back(threadWithoutSignals([this] { run(); }));
      } catch (const std::system_error&) {
        break;  // fewer threads, or the caller's alone
      }
    }
  }
  ~PageWorkers() {
    {
      const std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_)
      t.join();
  }
  PageWorkers(const PageWorkers&) = delete;
  PageWorkers& operator=(const PageWorkers&) = delete;

  int threads() const { return static_cast<int>(threads_.size()); }
  void add(std::vector<PageWork*> pages) {
    {
      const std::lock_guard<std::mutex> lock(m_);
      queue_.push_back(std::move(pages));
    }
    work_.notify_one();
  }
  bool done(const PageWork* w) {
    const std::lock_guard<std::mutex> lock(m_);
    return w->done;
  }
  void wait(const PageWork* w) {
    std::unique_lock<std::mutex> lock(m_);
    done_.wait(lock, [w] { return w->done; });
  }

 private:
  void run() {
    std::unique_ptr<Deflater> deflater;
    for (;;) {
      std::vector<PageWork*> pages;
      {
        std::unique_lock<std::mutex> lock(m_);
        work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        pages = std::move(queue_.front());
        queue_.pop_front();
      }
      for (PageWork* w : pages) {
        try {
          if (!deflater) deflater = std::make_unique<Deflater>(kPageLevel);
          makePage(*w, *deflater);
        } catch (...) {
          w->failure = std::current_exception();
        }
      }
      {
        const std::lock_guard<std::mutex> lock(m_);
        for (PageWork* w : pages)
          w->done = true;
      }
      done_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable work_, done_;
  std::deque<std::vector<PageWork*>> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

PageWorkers* Fonts::workers() const {
  std::call_once(workersStarted_, [this] {
    if (pageThreads_ <= 0) return;
    auto w = std::make_unique<PageWorkers>(pageThreads_);
    if (w->threads() > 0) workers_ = std::move(w);
  });
  return workers_.get();
}

// The workers stop before the faces they read go.
Fonts::~Fonts() {
  workers_.reset();
}

// --- the document ------------------------------------------------------------

PdfDocument::PdfDocument(const Fonts& fonts, const Geometry& geometry, WriteBytes write,
                         const DocumentInfo& info)
    : fonts_(fonts), g_(geometry), info_(info), file_(std::move(write)) {
  c_.fonts = &fonts_;
  c_.g = &g_;
  pagesObject_ = file_.reserve();
  resourcesObject_ = file_.reserve();
}

PdfDocument::~PdfDocument() {
  // No page handed over may be left to a worker once its work is gone.
  for (size_t k = 0; k + batch_.size() < inFlight_.size(); ++k)
    workers_->wait(inFlight_[k].get());
}

void PdfDocument::check() {
  if (!file_.failed()) return;
  failed_ = true;
  throw RenderError("cannot write the PDF");
}

bool PdfDocument::shifted() const {
  return info_.offsetX != 0 || info_.offsetY != 0 || info_.scale != 1;
}

// The transform of every page: the offset, and the scale about the centre
// (PDF's y runs upwards, so the offset down is one down there too).
void PdfDocument::beginPage() {
  c_.data.clear();
  c_.font = -1;
  if (shifted()) {
    const double s = info_.scale;
    c_.data += "q ";
    appendFine(c_.data, s);
    c_.data += " 0 0 ";
    appendFine(c_.data, s);
    c_.data += ' ';
    appendFine(c_.data, info_.offsetX + g_.pageWidth / 2 * (1 - s));
    c_.data += ' ';
    appendFine(c_.data, -info_.offsetY + g_.pageHeight / 2 * (1 - s));
    c_.data += " cm\n";
  }
}

void PdfDocument::endPage() {
  if (shifted()) c_.data += "Q\n";
  fonts_.deflater().compress(c_.data, compressed_);
  writePage(compressed_);
}

void PdfDocument::writePage(const std::string& compressed) {
  const int page = file_.reserve(), contents = file_.reserve();
  file_.begin(page);
  std::string& o = file_.out();
  o += "<</Type/Page/Parent ";
  appendInt(o, pagesObject_);
  o += " 0 R/Contents ";
  appendInt(o, contents);
  o += " 0 R>>";
  file_.end();
  file_.stream(contents, "/Filter/FlateDecode", compressed);
  pages_.push_back(page);
  lastCompressed_ = compressed.size();
  file_.flushSome();
  check();
}

void PdfDocument::handOver() {
  if (batch_.empty()) return;
  workers_->add(std::move(batch_));
  batch_.clear();
  batchGlyphs_ = 0;
}

void PdfDocument::writeDone(size_t keep, bool wait) {
  while (inFlight_.size() > keep) {
    PageWork* w = inFlight_.front().get();
    if (wait) {
      // The pages not handed over yet are the last.
      if (inFlight_.size() == batch_.size()) handOver();
      workers_->wait(w);
    } else if (!workers_->done(w)) {
      return;
    }
    std::unique_ptr<PageWork> done = std::move(inFlight_.front());
    inFlight_.pop_front();
    writeMade(std::move(done));
  }
}

void PdfDocument::writeMade(std::unique_ptr<PageWork> done) {
  if (done->failure) {
    failed_ = true;
    std::rethrow_exception(done->failure);
  }
  for (int f = 0; f < Fonts::kFaces; ++f)
    c_.used[f] = c_.used[f] || done->content.used[f];
  c_.missingGlyphs += done->content.missingGlyphs;
  writePage(done->compressed);
  spare_.push_back(std::move(done));
}

void PdfDocument::make(std::unique_ptr<PageWork> w) {
  if (workers_ == nullptr) {
    try {
      makePage(*w, fonts_.deflater());
    } catch (...) {
      w->failure = std::current_exception();
    }
    writeMade(std::move(w));
    return;
  }
  batchGlyphs_ += w->page.glyphs.size();
  batch_.push_back(w.get());
  inFlight_.push_back(std::move(w));
  if (batch_.size() >= kBatchPages || batchGlyphs_ >= kBatchGlyphs) handOver();
  // Some pages ahead of the one written: the memory stays bounded.
  writeDone(kMostInFlight, true);
  writeDone(0, false);
}

void PdfDocument::writeAll() {
  if (held_) make(std::move(held_));
  writeDone(0, true);
}

void PdfDocument::writeAdded() {
  if (!failed_) writeAll();
}

void PdfDocument::addPage(const Page& page, const std::string& header, const std::string& footer,
                          const std::function<void(PageCanvas&)>& draw) {
  beginPage();
  if (draw) {
    c_.data += "q\n";
    PageCanvas canvas(*this);
    draw(canvas);
    c_.data += "Q\n";
    c_.font = -1;
  }
  std::unique_ptr<PageWork> w;
  if (spare_.empty()) {
    w = std::make_unique<PageWork>();
    w->content.fonts = &fonts_;
    w->content.g = &g_;
  } else {
    w = std::move(spare_.back());
    spare_.pop_back();
  }
  w->page.glyphs.assign(page.glyphs.begin(), page.glyphs.end());
  w->header = header;
  w->footer = footer;
  w->shifted = shifted();
  w->content.data.swap(c_.data);
  w->content.font = -1;
  w->content.fontSize = 0;
  for (bool& u : w->content.used)
    u = false;
  w->content.missingGlyphs = 0;
  w->failure = nullptr;
  w->done = false;
  // The first page waits for a second: a document of one page starts no
  // thread, and one of more makes its first page on the workers too (the
  // faces it needs then made there, while the layout goes on).
  if (pagesAdded_++ == 0) {
    held_ = std::move(w);
    return;
  }
  if (workers_ == nullptr) workers_ = fonts_.workers();
  if (held_) make(std::move(held_));
  make(std::move(w));
}

void PdfDocument::addAlignmentPage() {
  writeAll();
  beginPage();
  std::string& o = c_.data;
  PageCanvas canvas(*this);
  auto gray = [&](double v) {
    appendNumber(o, v);
    o += " G ";
    appendNumber(o, v);
    o += " g\n";
  };
  auto lineWidth = [&](double w) {
    appendNumber(o, w);
    o += " w\n";
  };
  // A path of the box, its corners rounded by r.
  auto box = [&](double x, double y, double w, double h, double r) {
    if (r <= 0) {
      // From the top left corner clockwise, where a dash pattern starts.
      c_.point(x, y);
      o += "m ";
      c_.point(x + w, y);
      o += "l ";
      c_.point(x + w, y + h);
      o += "l ";
      c_.point(x, y + h);
      o += "l h\n";
      return;
    }
    r = std::min({r, w / 2, h / 2});
    const double k = r * (1 - 0.5522847498);
    c_.point(x + r, y);
    o += "m ";
    c_.point(x + w - r, y);
    o += "l ";
    c_.point(x + w - k, y);
    c_.point(x + w, y + k);
    c_.point(x + w, y + r);
    o += "c ";
    c_.point(x + w, y + h - r);
    o += "l ";
    c_.point(x + w, y + h - k);
    c_.point(x + w - k, y + h);
    c_.point(x + w - r, y + h);
    o += "c ";
    c_.point(x + r, y + h);
    o += "l ";
    c_.point(x + k, y + h);
    c_.point(x, y + h - k);
    c_.point(x, y + h - r);
    o += "c ";
    c_.point(x, y + r);
    o += "l ";
    c_.point(x, y + k);
    c_.point(x + k, y);
    c_.point(x + r, y);
    o += "c h\n";
  };
  auto moveTo = [&](double x, double y) {
    c_.point(x, y);
    o += "m ";
  };
  auto lineBy = [&](double x, double y, double dx, double dy) {
    c_.point(x + dx, y + dy);
    o += "l\n";
  };
  // Labels' numbers and the rulers' figures: small text, after the lines.
  struct Label {
    double x, y;
    std::string text;
  };
  std::vector<Label> labels;
  const double textWidth = g_.cellColumns * g_.pitchX, textHeight = g_.cellLines * g_.pitchY;
  lineWidth(0.5);
  if (g_.labels) {
    for (size_t k = 0; k < g_.cells.size(); ++k) {
      const Cell& c = g_.cells[k];
      gray(0);
      box(c.x, c.y, c.width, c.height, c.round);
      o += "S\n";
      labels.push_back({c.x + c.width - 16, c.y + 9, std::to_string(k + 1)});
      gray(0.45);
      o += "[2 2] 0 d\n";
      box(c.textX, c.textY, textWidth, textHeight, 0);
      o += "S\n[] 0 d\n";
    }
  } else {
    // The text grid: a line of each line, a column mark each ten columns.
    const Cell& c = g_.cells.front();
    gray(0.6);
    lineWidth(0.25);
    for (int line = 0; line <= g_.cellLines; ++line) {
      moveTo(c.textX, c.textY + line * g_.pitchY);
      lineBy(c.textX, c.textY + line * g_.pitchY, textWidth, 0);
    }
    for (int column = 0; column <= g_.cellColumns; column += 10) {
      moveTo(c.textX + column * g_.pitchX, c.textY);
      lineBy(c.textX + column * g_.pitchX, c.textY, 0, textHeight);
    }
    o += "S\n";
    gray(0);
    lineWidth(0.5);
    box(c.textX, c.textY, textWidth, textHeight, 0);
    o += "S\n";
    for (int column = 10; column < g_.cellColumns; column += 10)
      labels.push_back({c.textX + column * g_.pitchX + 1, c.textY + 6 * g_.pitchY - 2,
                        std::to_string(column + 1)});
    for (int line = 6; line < g_.cellLines; line += 6)
      labels.push_back(
          {c.textX + 1, c.textY + (line + 1) * g_.pitchY - 2, std::to_string(line + 1)});
  }
  // Rulers from the paper's top left corner: millimetres along the top and
  // the left edge, inches along the bottom and the right edge. A number
  // stands beside its mark, next to the edge, and is left out where it
  // would touch a label (or the page's grid).
  gray(0);
  lineWidth(0.3);
  const double mm = 72 / 25.4, W = g_.pageWidth, H = g_.pageHeight;
  auto clear = [&](double x, double baseline, const std::string& number) {
    const double w = 7 * 0.6 * static_cast<double>(number.size()), top = baseline - 6,
                 bottom = baseline + 1.5;
    if (x < 0 || x + w > W || top < 0 || bottom > H) return false;
    for (const Cell& c : g_.cells) {
      const double cx = g_.labels ? c.x : c.textX, cy = g_.labels ? c.y : c.textY;
      const double cw = g_.labels ? c.width : textWidth, ch = g_.labels ? c.height : textHeight;
      if (x < cx + cw && x + w > cx && top < cy + ch && bottom > cy) return false;
    }
    return true;
  };
  auto number = [&](double x, double baseline, const std::string& n) {
    if (clear(x, baseline, n)) labels.push_back({x, baseline, n});
  };
  for (int k = 1; k * mm < W; ++k) {
    const double len = k % 10 == 0 ? 12 : k % 5 == 0 ? 8 : 4;
    moveTo(k * mm, 0);
    lineBy(k * mm, 0, 0, len);
    if (k % 10 == 0) number(k * mm + 1, 7, std::to_string(k));
  }
  for (int k = 1; k * mm < H; ++k) {
    const double len = k % 10 == 0 ? 12 : k % 5 == 0 ? 8 : 4;
    moveTo(0, k * mm);
    lineBy(0, k * mm, len, 0);
    if (k % 10 == 0) number(1, k * mm + 7.5, std::to_string(k));
  }
  for (int k = 1; k * 9 < W; ++k) {  // eighths of an inch
    const double len = k % 8 == 0 ? 12 : k % 4 == 0 ? 8 : 4;
    moveTo(k * 9, H);
    lineBy(k * 9, H, 0, -len);
    if (k % 8 == 0) number(k * 9 + 1, H - 2, std::to_string(k / 8) + " in");
  }
  for (int k = 1; k * 9 < H; ++k) {
    const double len = k % 8 == 0 ? 12 : k % 4 == 0 ? 8 : 4;
    moveTo(W, k * 9);
    lineBy(W, k * 9, -len, 0);
    const std::string n = std::to_string(k / 8) + " in";
    if (k % 8 == 0) number(W - 1 - 7 * 0.6 * static_cast<double>(n.size()), k * 9 + 7.5, n);
  }
  o += "S\nBT\n";
  c_.lineX = c_.lineY = 0;
  c_.leading = 0;
  for (const Label& l : labels)
    c_.showText(l.x, l.y, l.text, 7);
  o += "ET\n";
  (void)canvas;
  endPage();
}

void PdfDocument::finish() {
  writeAll();
  std::string& o = file_.out();
  int fonts[Fonts::kFaces] = {};
  for (int f = 0; f < Fonts::kFaces; ++f) {
    if (!c_.used[f]) continue;
    const EmbeddedFace& e = fonts_.face(f);
    fonts[f] = file_.reserve();
    const int descriptor = file_.reserve(), fontFile = file_.reserve(), toUnicode = file_.reserve();
    file_.begin(fonts[f]);
    o += "<<" + e.fontDictionary + "/FontDescriptor ";
    appendInt(o, descriptor);
    o += " 0 R/ToUnicode ";
    appendInt(o, toUnicode);
    o += " 0 R>>";
    file_.end();
    file_.begin(descriptor);
    o += "<<" + e.descriptorEntries + "/FontFile2 ";
    appendInt(o, fontFile);
    o += " 0 R>>";
    file_.end();
    file_.stream(fontFile, e.fontFileEntries, e.fontFile);
    file_.stream(toUnicode, "/Filter/FlateDecode", e.toUnicode);
  }
  file_.begin(resourcesObject_);
  o += "<</Font<<";
  for (int f = 0; f < Fonts::kFaces; ++f) {
    if (fonts[f] == 0) continue;
    o += "/F";
    appendInt(o, f + 1);
    o += ' ';
    appendInt(o, fonts[f]);
    o += " 0 R";
  }
  o += ">>";
  if (!imageObjects_.empty()) {
    o += "/XObject<<";
    for (const auto& [image, number] : imageObjects_) {
      o += "/Im";
      appendInt(o, number);
      o += ' ';
      appendInt(o, number);
      o += " 0 R";
    }
    o += ">>";
  }
  o += ">>";
  file_.end();
  file_.begin(pagesObject_);
  o += "<</Type/Pages/Count ";
  appendInt(o, static_cast<long long>(pages_.size()));
  o += "/MediaBox[0 0 ";
  appendNumber(o, g_.pageWidth);
  o += ' ';
  appendNumber(o, g_.pageHeight);
  o += "]/Resources ";
  appendInt(o, resourcesObject_);
  o += " 0 R/Kids[";
  for (size_t k = 0; k < pages_.size(); ++k) {
    if (k > 0) o += (k % 16 == 0) ? '\n' : ' ';
    appendInt(o, pages_[k]);
    o += " 0 R";
    if (o.size() >= (256 << 10)) file_.flushSome();
  }
  o += "]>>";
  file_.end();
  const int catalog = file_.reserve(), info = file_.reserve();
  file_.begin(catalog);
  o += "<</Type/Catalog/Pages ";
  appendInt(o, pagesObject_);
  o += " 0 R>>";
  file_.end();
  file_.begin(info);
  o += "<<";
  if (!info_.title.empty()) {
    o += "/Title";
    appendTextString(o, info_.title);
  }
  if (!info_.creator.empty()) {
    o += "/Creator";
    appendTextString(o, info_.creator);
  }
  const std::time_t t = info_.date >= 0 ? static_cast<std::time_t>(info_.date) : std::time(nullptr);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char date[40];
  std::strftime(date, sizeof date, "(D:%Y%m%d%H%M%SZ)", &utc);
  o += "/CreationDate";
  o += date;
  o += "/ModDate";
  o += date;
  o += ">>";
  file_.end();
  // The file's identifier: a digest of what names and dates it, and of
  // its length and pages.
  const std::string seed = info_.title + '\n' + info_.creator + '\n' + date + '\n' +
                           std::to_string(pages_.size()) + '\n' + std::to_string(lastCompressed_);
  std::string id;
  appendHex(id, static_cast<unsigned>(fnv(seed) >> 32), 8);
  appendHex(id, static_cast<unsigned>(fnv(seed)), 8);
  appendHex(id, static_cast<unsigned>(fnv(seed, 1469598103934665603ULL) >> 32), 8);
  appendHex(id, static_cast<unsigned>(fnv(seed, 1469598103934665603ULL)), 8);
  file_.finish(catalog, info, id);
  check();
}

}  // namespace tabulon::pdf
