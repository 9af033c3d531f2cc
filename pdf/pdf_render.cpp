#include "pdf/pdf_render.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/code_page.h"

namespace tabulon::pdf {

namespace {

// The face fontconfig gives for the family at the weight; the pattern's
// full name goes to `name`.
cairo_font_face_t* findFace(const std::string& family, int weight, std::string& name) {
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
  FcChar8* full = nullptr;
  if (FcPatternGetString(match, FC_FULLNAME, 0, &full) == FcResultMatch ||
      FcPatternGetString(match, FC_FAMILY, 0, &full) == FcResultMatch) {
    name = reinterpret_cast<const char*>(full);
  }
  cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(match);
  FcPatternDestroy(match);  // the face holds its own reference
  if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    throw RenderError("cannot load the font " + name);
  }
  return face;
}

cairo_scaled_font_t* scaledFont(cairo_font_face_t* face, double size) {
  cairo_matrix_t matrix, identity;
  cairo_matrix_init_scale(&matrix, size, size);
  cairo_matrix_init_identity(&identity);
  cairo_font_options_t* options = cairo_font_options_create();
  // Outlines as they are: the PDF is scaled by whoever shows it.
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  errno = 0;
  cairo_scaled_font_t* font = cairo_scaled_font_create(face, &matrix, &identity, options);
  const int err = errno;
  cairo_font_options_destroy(options);
  if (const cairo_status_t status = cairo_scaled_font_status(font);
      status != CAIRO_STATUS_SUCCESS) {
    cairo_scaled_font_destroy(font);
    // The font's file is opened here: say so when that is what failed.
    if (err == EMFILE || err == ENFILE) {
      throw RenderError(std::string("cannot open the font's file: ") + std::strerror(err));
    }
    throw RenderError(std::string("cannot scale the font: ") + cairo_status_to_string(status));
  }
  return font;
}

// The glyph index of each byte's character in the code page; 0 where the
// font has none. The space's goes to `space`.
void lookUpGlyphs(cairo_scaled_font_t* font, const CodePage& page,
                  std::array<unsigned long, 256>& glyphs, unsigned long& space) {
  for (int b = 32; b < 255; ++b) {
    const std::string_view utf8 = page.utf8(static_cast<uint8_t>(b));
    cairo_glyph_t* found = nullptr;
    int count = 0;
    glyphs[b] = 0;
    if (cairo_scaled_font_text_to_glyphs(font, 0, 0, utf8.data(), static_cast<int>(utf8.size()),
                                         &found, &count, nullptr, nullptr,
                                         nullptr) == CAIRO_STATUS_SUCCESS &&
        count == 1) {
      glyphs[b] = found[0].index;
    }
    cairo_glyph_free(found);
  }
  // The space is never drawn from the stream: it only joins words.
  space = glyphs[' '];
  glyphs[' '] = 0;
}

cairo_status_t writeToSink(void* closure, const unsigned char* data, unsigned int length) {
  const WriteBytes& write = *static_cast<const WriteBytes*>(closure);
  return write(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

bool gFontconfigUsed = false;

}  // namespace

void releaseLibraries() {
  cairo_debug_reset_static_data();
  if (gFontconfigUsed) FcFini();
  gFontconfigUsed = false;
}

Fonts::Fonts(const std::string& family) {
  if (!FcInit()) throw RenderError("fontconfig cannot be initialised");
  gFontconfigUsed = true;
  std::string boldName;
  regular_ = findFace(family, FC_WEIGHT_REGULAR, name_);
  try {
    bold_ = findFace(family, FC_WEIGHT_BOLD, boldName);
  } catch (...) {
    cairo_font_face_destroy(regular_);
    throw;
  }
  // Metrics at a large size, taken back to units of the size.
  constexpr double kSize = 1000;
  cairo_scaled_font_t* font = scaledFont(regular_, kSize);
  cairo_font_extents_t extents;
  cairo_scaled_font_extents(font, &extents);
  cairo_text_extents_t m;
  cairo_scaled_font_text_extents(font, "M", &m);
  cairo_scaled_font_destroy(font);
  metrics_.ascent = extents.ascent / kSize;
  metrics_.descent = extents.descent / kSize;
  if (m.x_advance > 0) metrics_.advance = m.x_advance / kSize;
}

Fonts::~Fonts() {
  cairo_font_face_destroy(regular_);
  cairo_font_face_destroy(bold_);
}

PdfDocument::PdfDocument(const Fonts& fonts, const Geometry& geometry, WriteBytes write,
                         const DocumentInfo& info)
    : g_(geometry), info_(info), write_(std::move(write)) {
  surface_ = cairo_pdf_surface_create_for_stream(writeToSink, &write_, geometry.pageWidth,
                                                 geometry.pageHeight);
  if (!info.creator.empty())
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, info.creator.c_str());
  if (!info.title.empty())
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, info.title.c_str());
  if (info.date >= 0) {
    const std::time_t t = static_cast<std::time_t>(info.date);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATE_DATE, date);
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_MOD_DATE, date);
  }
  cr_ = cairo_create(surface_);
  try {
    check("cannot start the PDF");
    cairo_set_source_rgb(cr_, 0, 0, 0);
    for (int bold = 0; bold < 2; ++bold) {
      faces_[bold].font = scaledFont(fonts.face(bold != 0), geometry.fontSize);
      lookUpGlyphs(faces_[bold].font, *info.page, faces_[bold].glyph, faces_[bold].space);
    }
  } catch (...) {
    release();
    throw;
  }
}

PdfDocument::~PdfDocument() {
  release();
}

void PdfDocument::release() {
  for (Face& f : faces_)
    if (f.font != nullptr) cairo_scaled_font_destroy(f.font);
  if (cr_ != nullptr) cairo_destroy(cr_);
  if (surface_ != nullptr) {
    // A document that was not finished is dropped: nothing more is written.
    if (!finished_) write_ = [](const unsigned char*, size_t) { return false; };
    cairo_surface_destroy(surface_);
  }
  for (Face& f : faces_)
    f.font = nullptr;
  cr_ = nullptr;
  surface_ = nullptr;
}

void PdfDocument::check(const char* what) {
  cairo_status_t status = cairo_status(cr_);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface_);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw RenderError(std::string(what) + ": " + cairo_status_to_string(status));
  }
}

// The transform of every page: the offset, and the scale about the centre.
void PdfDocument::beginPage() {
  cairo_identity_matrix(cr_);
  cairo_translate(cr_, info_.offsetX, info_.offsetY);
  if (info_.scale != 1) {
    cairo_translate(cr_, g_.pageWidth / 2, g_.pageHeight / 2);
    cairo_scale(cr_, info_.scale, info_.scale);
    cairo_translate(cr_, -g_.pageWidth / 2, -g_.pageHeight / 2);
  }
}

void PdfDocument::text(double x, double y, const std::string& utf8) {
  cairo_move_to(cr_, x, y);
  cairo_show_text(cr_, utf8.c_str());
}

void PdfDocument::addPage(const Page& page, const std::string& header, const std::string& footer) {
  beginPage();
  // One text call for each run of glyphs of one face, in the order of the
  // stream, so that a viewer copies the text in reading order.
  const std::vector<PlacedGlyph>& glyphs = page.glyphs;
  const size_t count = glyphs.size();
  // Blanks are joined only on a page written in reading order, where no
  // place is struck twice and a gap between two glyphs is truly blank.
  bool inOrder = true;
  for (size_t k = 1; k < count && inOrder; ++k) {
    const PlacedGlyph &a = glyphs[k - 1], &b = glyphs[k];
    inOrder = b.y > a.y || (b.y == a.y && b.x > a.x);
  }
  // A glyph and the blank after it at most.
  std::vector<cairo_glyph_t> run(2 * count);
  const float pitch = static_cast<float>(g_.pitchX);
  size_t i = 0;
  while (i < count) {
    const bool bold = glyphs[i].bold;
    const Face& face = faces_[bold ? 1 : 0];
    const bool join = inOrder && face.space != 0;
    cairo_glyph_t* out = run.data();
    for (; i < count && glyphs[i].bold == bold; ++i) {
      const PlacedGlyph& g = glyphs[i];
      const unsigned long index = face.glyph[g.byte];
      if (index == 0) ++missingGlyphs_;
      *out++ = {index, g.x, g.y};
      // A single blank between two glyphs of the line goes in as the
      // space glyph: the text runs on without a position of its own, which
      // is most of what the PDF's text costs to write.
      if (join && i + 1 < count) {
        const PlacedGlyph& n = glyphs[i + 1];
        if (n.bold == bold && n.y == g.y && std::fabs(n.x - g.x - 2 * pitch) < pitch / 64)
          *out++ = {face.space, (g.x + n.x) / 2.0, g.y};
      }
    }
    cairo_set_scaled_font(cr_, face.font);
    cairo_show_glyphs(cr_, run.data(), static_cast<int>(out - run.data()));
  }
  if (!header.empty() || !footer.empty()) {
    const Cell& grid = g_.cells.front();
    cairo_set_scaled_font(cr_, faces_[0].font);
    if (!header.empty()) text(grid.textX, grid.textY - g_.pitchY + g_.baseline, header);
    if (!footer.empty())
      text(grid.textX, grid.textY + g_.cellLines * g_.pitchY + g_.baseline, footer);
  }
  cairo_show_page(cr_);
  check("cannot write the PDF");
}

void PdfDocument::addAlignmentPage() {
  beginPage();
  cairo_set_line_width(cr_, 0.5);
  cairo_set_scaled_font(cr_, faces_[0].font);
  cairo_set_font_size(cr_, 7);
  const double dash[] = {2, 2};
  auto box = [&](double x, double y, double w, double h, double r) {
    if (r <= 0) {
      cairo_rectangle(cr_, x, y, w, h);
      return;
    }
    r = std::min({r, w / 2, h / 2});
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr_, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr_, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr_, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr_);
  };
  const double textWidth = g_.cellColumns * g_.pitchX, textHeight = g_.cellLines * g_.pitchY;
  if (g_.labels) {
    for (size_t k = 0; k < g_.cells.size(); ++k) {
      const Cell& c = g_.cells[k];
      cairo_set_source_rgb(cr_, 0, 0, 0);
      box(c.x, c.y, c.width, c.height, c.round);
      cairo_stroke(cr_);
      text(c.x + c.width - 16, c.y + 9, std::to_string(k + 1));
      cairo_set_source_rgb(cr_, 0.45, 0.45, 0.45);
      cairo_set_dash(cr_, dash, 2, 0);
      cairo_rectangle(cr_, c.textX, c.textY, textWidth, textHeight);
      cairo_stroke(cr_);
      cairo_set_dash(cr_, nullptr, 0, 0);
    }
  } else {
    // The text grid: a line of each line, a column mark each ten columns.
    const Cell& c = g_.cells.front();
    cairo_set_source_rgb(cr_, 0.6, 0.6, 0.6);
    cairo_set_line_width(cr_, 0.25);
    for (int line = 0; line <= g_.cellLines; ++line) {
      cairo_move_to(cr_, c.textX, c.textY + line * g_.pitchY);
      cairo_rel_line_to(cr_, textWidth, 0);
    }
    for (int column = 0; column <= g_.cellColumns; column += 10) {
      cairo_move_to(cr_, c.textX + column * g_.pitchX, c.textY);
      cairo_rel_line_to(cr_, 0, textHeight);
    }
    cairo_stroke(cr_);
    cairo_set_source_rgb(cr_, 0, 0, 0);
    cairo_set_line_width(cr_, 0.5);
    cairo_rectangle(cr_, c.textX, c.textY, textWidth, textHeight);
    cairo_stroke(cr_);
    for (int column = 10; column < g_.cellColumns; column += 10)
      text(c.textX + column * g_.pitchX + 1, c.textY + 6 * g_.pitchY - 2,
           std::to_string(column + 1));
    for (int line = 6; line < g_.cellLines; line += 6)
      text(c.textX + 1, c.textY + (line + 1) * g_.pitchY - 2, std::to_string(line + 1));
  }
  // Rulers from the paper's top left corner: millimetres along the top and
  // the left edge, inches along the bottom and the right edge. A number
  // stands beside its mark, next to the edge, and is left out where it
  // would touch a label (or the page's grid).
  cairo_set_source_rgb(cr_, 0, 0, 0);
  cairo_set_line_width(cr_, 0.3);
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
    if (clear(x, baseline, n)) text(x, baseline, n);
  };
  for (int k = 1; k * mm < W; ++k) {
    const double len = k % 10 == 0 ? 12 : k % 5 == 0 ? 8 : 4;
    cairo_move_to(cr_, k * mm, 0);
    cairo_rel_line_to(cr_, 0, len);
    if (k % 10 == 0) number(k * mm + 1, 7, std::to_string(k));
  }
  for (int k = 1; k * mm < H; ++k) {
    const double len = k % 10 == 0 ? 12 : k % 5 == 0 ? 8 : 4;
    cairo_move_to(cr_, 0, k * mm);
    cairo_rel_line_to(cr_, len, 0);
    if (k % 10 == 0) number(1, k * mm + 7.5, std::to_string(k));
  }
  for (int k = 1; k * 9 < W; ++k) {  // eighths of an inch
    const double len = k % 8 == 0 ? 12 : k % 4 == 0 ? 8 : 4;
    cairo_move_to(cr_, k * 9, H);
    cairo_rel_line_to(cr_, 0, -len);
    if (k % 8 == 0) number(k * 9 + 1, H - 2, std::to_string(k / 8) + " in");
  }
  for (int k = 1; k * 9 < H; ++k) {
    const double len = k % 8 == 0 ? 12 : k % 4 == 0 ? 8 : 4;
    cairo_move_to(cr_, W, k * 9);
    cairo_rel_line_to(cr_, -len, 0);
    const std::string n = std::to_string(k / 8) + " in";
    if (k % 8 == 0) number(W - 1 - 7 * 0.6 * static_cast<double>(n.size()), k * 9 + 7.5, n);
  }
  cairo_stroke(cr_);
  cairo_show_page(cr_);
  check("cannot write the PDF");
}

void PdfDocument::finish() {
  cairo_surface_finish(surface_);
  check("cannot write the PDF");
  finished_ = true;
}

}  // namespace tabulon::pdf
