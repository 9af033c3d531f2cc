// A TrueType font file read for embedding: its metrics, the glyph of a
// character, and a subset holding only the glyphs of 256 one-byte codes,
// which a PDF can embed and address by those codes.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::pdf {

struct FontFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TrueTypeFont {
 public:
  // `bytes` is the whole file; `index` the face within a collection.
  // Throws FontFileError when it is no TrueType font with outlines.
  TrueTypeFont(std::string bytes, int index);

  int unitsPerEm() const { return unitsPerEm_; }
  int ascender() const { return ascender_; }    // above the baseline, positive
  int descender() const { return descender_; }  // below it, positive
  int capHeight() const { return capHeight_; }
  std::array<int, 4> boundingBox() const { return bbox_; }
  bool fixedPitch() const { return fixedPitch_; }
  // The PostScript name (never empty).
  const std::string& postScriptName() const { return psName_; }
  int glyphCount() const { return glyphs_; }

  // The glyph of a code point; 0 (the missing-glyph box) when there is none.
  uint16_t glyphOf(char32_t c) const;
  int advance(uint16_t glyph) const;

  // A font file of the given glyphs only, numbered anew, in which code k
  // (0..255) shows glyph codeGlyphs[k] of this font (0: none). Composite
  // glyphs bring the glyphs they are made of.
  std::string subset(const std::array<uint16_t, 256>& codeGlyphs) const;

 private:
  std::string_view table(const char* tag) const;

  std::string bytes_;
  struct Table {
    uint32_t tag, offset, length;
  };
  std::vector<Table> tables_;
  int unitsPerEm_ = 1000, ascender_ = 0, descender_ = 0, capHeight_ = 0;
  std::array<int, 4> bbox_{};
  bool fixedPitch_ = false;
  bool longLoca_ = false;
  int glyphs_ = 0, hMetrics_ = 0;
  std::string psName_;
  // The character map in use: a format 4 or 12 subtable.
  std::string_view cmap_;
};

}  // namespace tabulon::pdf
