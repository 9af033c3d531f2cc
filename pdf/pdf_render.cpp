#include "pdf/pdf_render.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cp437.h"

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

// The glyph index of each byte's code page 437 character; 0 where the font
// has none.
void lookUpGlyphs(cairo_scaled_font_t* font, std::array<unsigned long, 256>& glyphs) {
  for (int b = 33; b < 255; ++b) {
    const std::string_view utf8 = cp437Utf8(static_cast<uint8_t>(b));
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
                         const std::string& title)
    : write_(std::move(write)) {
  surface_ = cairo_pdf_surface_create_for_stream(writeToSink, &write_, geometry.pageWidth,
                                                 geometry.pageHeight);
  cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "tabulon-pdf");
  if (!title.empty())
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cr_ = cairo_create(surface_);
  try {
    check("cannot start the PDF");
    cairo_set_source_rgb(cr_, 0, 0, 0);
    for (int bold = 0; bold < 2; ++bold) {
      faces_[bold].font = scaledFont(fonts.face(bold != 0), geometry.fontSize);
      lookUpGlyphs(faces_[bold].font, faces_[bold].glyph);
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

void PdfDocument::addPage(const Page& page) {
  // One text call for each run of glyphs of one face, in the order of the
  // stream, so that a viewer copies the text in reading order.
  std::vector<cairo_glyph_t> run;
  run.reserve(page.glyphs.size());
  size_t i = 0;
  while (i < page.glyphs.size()) {
    const bool bold = page.glyphs[i].bold;
    const Face& face = faces_[bold ? 1 : 0];
    run.clear();
    for (; i < page.glyphs.size() && page.glyphs[i].bold == bold; ++i) {
      const PlacedGlyph& g = page.glyphs[i];
      const unsigned long index = face.glyph[g.byte];
      if (index == 0) ++missingGlyphs_;
      run.push_back({index, g.x, g.y});
    }
    cairo_set_scaled_font(cr_, face.font);
    cairo_show_glyphs(cr_, run.data(), static_cast<int>(run.size()));
  }
  cairo_show_page(cr_);
  check("cannot write the PDF");
}

void PdfDocument::finish() {
  cairo_surface_finish(surface_);
  check("cannot write the PDF");
  finished_ = true;
}

}  // namespace tabulon::pdf
