#include "pdf/pdf_job.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "pdf/page_image.h"
#include "platform/code_page.h"
#include "platform/cp437.h"

namespace tabulon::pdf {

namespace {

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the sequence's length: 0xC3 >> 5 is 6, so two bytes. A stray
    // continuation byte such as 0x80 matches no case and gives 0.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Text to draw: control characters as blanks, and bytes that are no UTF-8
// read as the code page's.
std::string showable(std::string_view text, const CodePage& page) {
  const bool utf8 = validUtf8(text);
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) {
      out += ' ';
    } else if (utf8 || b < 128) {
      out += c;
    } else {
      out += page.utf8(b);
    }
  }
  return out;
}

bool countsPages(const std::string& pattern) {
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (pattern[i + 1] == 'P') return true;
    // Steps over the character after the percent sign, as pageText does, so that "%%P" is a
    // literal percent and a P and costs no counting pass.
    ++i;
  }
  return false;
}

// Whether the bytes from `at` hold only whole UTF-8 sequences (the last may
// be cut short by the end) and at least one.
bool looksUtf8(std::string_view bytes, size_t at) {
  bool any = false;
  while (at < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[at]);
    if (b < 0x80) {
      ++at;
      continue;
    }
    const size_t n = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0) return false;
    if (at + n > bytes.size()) {
      for (size_t k = at + 1; k < bytes.size(); ++k)
        if ((static_cast<unsigned char>(bytes[k]) & 0xC0) != 0x80) return false;
      return any || bytes.size() - at > 1;
    }
    if (decodeUtf8(bytes, at).size != n) return false;
    any = true;
    at += n;
  }
  return any;
}

// "record 3 (page 1, label 3)"
std::string recordPlace(const PdfJob& job, const PlacedCode& code, int page) {
  std::string place = "record " + std::to_string(code.record + job.recordsBefore) + " (page " +
                      std::to_string(page);
  if (job.geometry.labels) place += ", label " + std::to_string(code.cell + 1);
  return place + ")";
}

// What a page has beside its text: the shapes of its codes, and its
// images placed.
struct PageArt {
  Shapes shapes;
  struct Image {
    int image;
    ImageBox box;
  };
  std::vector<Image> images;
};

// The page's codes as shapes and its images placed; false when it has
// neither. A value the code cannot take stops the job.
bool makeArt(const PdfJob& job, const Page& page, int pageNumber, PageArt& art) {
  art.shapes = {};
  art.images.clear();
  std::string reason, utf8;
  for (const PlacedCode& c : page.codes) {
    const CodeSpec& code = job.codes.at(static_cast<size_t>(c.area));
    // The text in UTF-8, its line feeds kept.
    utf8.clear();
    for (char ch : c.text) {
      if (ch == '\n') {
        utf8 += ch;
      } else {
        utf8 += job.info.page->textUtf8(static_cast<uint8_t>(ch));
      }
    }
    if (!drawBarcode(code, utf8, c.x, c.y, c.width, c.height, job.dpi, art.shapes, reason)) {
      std::string shown;
      for (char ch : utf8)
        shown += ch == '\n' ? std::string("\\n") : std::string(1, ch);
      throw PdfRefusal(recordPlace(job, c, pageNumber) + ": " + code.type + " \"" + shown +
                       "\": " + reason);
    }
  }
  for (const PlacedImage& im : page.images) {
    const EncodedImage& image = *job.images.at(static_cast<size_t>(im.image));
    art.images.push_back(
        {im.image, fitImage(image.width, image.height, im.x, im.y, im.width, im.height)});
  }
  return !page.codes.empty() || !page.images.empty();
}

// The page's codes and images drawn, under its text.
void drawArt(const PdfJob& job, const PageArt& art, double advance, PageCanvas& canvas) {
  for (const PageArt::Image& im : art.images) {
    canvas.image(job.images.at(static_cast<size_t>(im.image)), im.box.x, im.box.y, im.box.width,
                 im.box.height);
  }
  const Shapes& s = art.shapes;
  for (const ModuleGrid& g : s.grids)
    canvas.cells(g.x, g.y, g.module, g.cells.data(), g.cells.size() / 4);
  for (const ShapeRect& r : s.rects)
    canvas.rect(r.x, r.y, r.width, r.height);
  for (const ShapeHexagon& h : s.hexagons) {
    // Pointy at the top and bottom unless turned.
    Point corners[6];
    for (int k = 0; k < 6; ++k) {
      const double angle = (h.rotation + 90 + 60 * k) * M_PI / 180;
      corners[k] = {h.x + h.diameter / 2 * std::cos(angle), h.y + h.diameter / 2 * std::sin(angle)};
    }
    canvas.polygon(corners, 6);
  }
  for (const ShapeCircle& c : s.circles)
    if (!c.background) canvas.circle(c.x, c.y, c.diameter / 2);
  bool white = false;
  for (const ShapeCircle& c : s.circles) {
    if (!c.background) continue;
    if (!white) canvas.fill({1, 1, 1});
    white = true;
    canvas.circle(c.x, c.y, c.diameter / 2);
  }
  if (white) canvas.fill({0, 0, 0});
  for (const ShapeText& t : s.texts) {
    // Monospaced: the width is the characters' count.
    size_t count = 0;
    for (char ch : t.utf8)
      count += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
    const double width = static_cast<double>(count) * advance * t.size;
    const double x = t.halign == 1 ? t.x : t.halign == 2 ? t.x - width : t.x - width / 2;
    canvas.label(x, t.y, t.utf8, t.size);
  }
}

}  // namespace

void Utf8Input::convert(std::string_view bytes, std::string& out) {
  if (state_ == State::Bytes) {
    out.append(bytes);
    return;
  }
  std::string joined;
  if (!pending_.empty()) {
    joined = pending_ + std::string(bytes);
    pending_.clear();
    bytes = joined;
  }
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    if (state_ == State::Undecided) {
      state_ = looksUtf8(bytes, i) ? State::Utf8 : State::Bytes;
      if (state_ == State::Bytes) {
        out.append(bytes.substr(i));
        return;
      }
    }
    const Utf8Char c = decodeUtf8(bytes, i);
    if (c.size == 0) {
      // Cut short by the piece's end: kept for the next piece.
      const size_t n = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
      if (n > 0 && i + n > bytes.size()) {
        pending_.assign(bytes.substr(i));
        return;
      }
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const int byte = page_->fromUnicode(c.codePoint);
    out += byte >= 0 ? static_cast<char>(byte) : '?';
    i += c.size;
  }
}

void LineMeter::feed(std::string_view bytes) {
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (escape_) {
      escape_ = false;
    } else if (b >= 32) {
      if (++column_ > widest_) {
        widest_ = column_;
        widestLine_ = line_;
        widestRecord_ = record_;
      }
    } else if (b == 27) {
      escape_ = true;
    } else if (b == 13) {
      column_ = 0;
    } else if (b == 10) {
      column_ = 0;
      if (recordLines_ > 0 && line_ == recordLines_) {
        line_ = 1;
        ++record_;
      } else {
        ++line_;
      }
    } else if (b == 12) {
      column_ = 0;
      line_ = 1;
      ++record_;
    }
  }
}

std::string pageText(std::string_view pattern, int page, int pages, const CodePage& codePage) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      const char c = pattern[i + 1];
      if (c == 'p' || c == 'P' || c == '%') {
        out += c == 'p' ? std::to_string(page) : c == 'P' ? std::to_string(pages) : "%";
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return showable(out, codePage);
}

PdfResult writePdf(const Fonts& fonts, const PdfJob& job, const StreamSource& source,
                   const WriteBytes& write, const std::function<void(int)>& onPage) {
  int total = 0;
  // The pages before each counted document, when the stream holds several.
  std::vector<int> firsts;
  const bool restarting = !job.restarts.empty() && (!job.header.empty() || !job.footer.empty());
  if (countsPages(job.header) || countsPages(job.footer) || restarting) {
    StreamLayout count(job.geometry, [](const Page&) {});
    long long at = 0;
    size_t next = 0;
    source([&](std::string_view bytes) {
      // The pages laid out when a document begins are those before it.
      while (restarting && next < job.restarts.size() &&
             job.restarts[next] < at + static_cast<long long>(bytes.size())) {
        const size_t cut = static_cast<size_t>(std::max(job.restarts[next] - at, 0LL));
        count.feed(bytes.substr(0, cut));
        bytes.remove_prefix(cut);
        at += static_cast<long long>(cut);
        firsts.push_back(count.pages());
        ++next;
      }
      count.feed(bytes);
      at += static_cast<long long>(bytes.size());
    });
    count.finish();
    total = count.pages();
  }
  // A page's number and the pages of its document.
  auto numbered = [&](int page, int& number, int& pages) {
    number = page;
    pages = total;
    if (firsts.empty()) return;
    const size_t k = static_cast<size_t>(std::upper_bound(firsts.begin(), firsts.end(), page - 1) -
                                         firsts.begin());
    const int before = k == 0 ? 0 : firsts[k - 1];
    number = page - before;
    pages = (k < firsts.size() ? firsts[k] : total) - before;
  };
  PdfResult result;
  std::unique_ptr<PdfDocument> document;
  // The document is begun with its first page, so that a stream with
  // nothing to print writes nothing at all.
  PageArt art;
  const double advance = fonts.metrics().advance;
  StreamLayout layout(job.geometry, [&](const Page& page) {
    if (!document) document = std::make_unique<PdfDocument>(fonts, job.geometry, write, job.info);
    ++result.pages;
    std::function<void(PageCanvas&)> draw;
    if (makeArt(job, page, result.pages, art))
      draw = [&](PageCanvas& canvas) { drawArt(job, art, advance, canvas); };
    if (page.padding || (job.header.empty() && job.footer.empty())) {
      document->addPage(page, {}, {}, draw);
    } else {
      int number = 0, pages = 0;
      numbered(result.pages, number, pages);
      document->addPage(page, pageText(job.header, number, pages, *job.info.page),
                        pageText(job.footer, number, pages, *job.info.page), draw);
    }
    if (onPage) onPage(result.pages);
  });
  try {
    source([&](std::string_view bytes) { layout.feed(bytes); });
    layout.finish();
  } catch (...) {
    // What failed here (a code's value, a read) came after the pages laid
    // out before it, which one thread would have written first: a failure
    // of theirs is the one told.
    if (document) document->writeAdded();
    throw;
  }
  result.cutCharacters = layout.cutCharacters();
  result.usedBold = layout.usedBold();
  if (document) {
    document->finish();
    result.missingGlyphs = document->missingGlyphs();
  }
  return result;
}

void writeAlignmentTest(const Fonts& fonts, const PdfJob& job, const WriteBytes& write) {
  PdfDocument document(fonts, job.geometry, write, job.info);
  document.addAlignmentPage();
  document.finish();
}

}  // namespace tabulon::pdf
