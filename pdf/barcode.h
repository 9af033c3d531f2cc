// Barcodes and 2D codes drawn from a record's text with libzint: the symbol
// encoded and fitted into its area as plain shapes in points, so that any
// PDF writer can draw them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pdf/page_layout.h"

namespace tabulon::pdf {

// A --barcode: the symbology by its common name, its options, and the area
// of the record's grid whose text it encodes.
struct CodeSpec {
  std::string type;     // "code128", "qr", ... (as in barcodeTypes())
  bool text = false;    // +text: the human-readable text under a linear code
  char correction = 0;  // :L, :M, :Q or :H for a QR code; 0: the default
  GridArea area;
  std::string given;  // as written, for messages
};

struct ShapeRect {
  double x, y, width, height;
};
struct ShapeHexagon {
  double x, y, diameter;  // the centre
  int rotation;           // degrees
};
struct ShapeCircle {
  double x, y, diameter;  // the centre
  bool background;        // drawn in white (a ring's inside)
};
struct ShapeText {
  double x, y;  // the baseline; x is where `halign` puts the text
  double size;
  int halign;        // 0 centre, 1 left, 2 right
  std::string utf8;  // the human-readable digits under a code
};

// A matrix code's dark modules: rectangles of whole modules (column, row,
// columns, rows, four ints each) from its top left corner at (x, y).
struct ModuleGrid {
  double x, y, module;
  std::vector<int> cells;
};

// What a code is drawn of, in black unless said otherwise, over white.
struct Shapes {
  std::vector<ModuleGrid> grids;
  std::vector<ShapeRect> rects;
  std::vector<ShapeHexagon> hexagons;
  std::vector<ShapeCircle> circles;
  std::vector<ShapeText> texts;
};

// Encodes `text` (UTF-8, lines joined by LF) as the code and fits
// it into the box (x, y, width, height): each module a whole number of
// dots at `dpi` (a linear code's bars fill the box's height), its quiet
// zones kept inside the box, centred. Appends the shapes to `out`; false
// with `reason` when the code cannot take the text or does not fit.
bool drawBarcode(const CodeSpec& code, std::string_view text, double x, double y, double width,
                 double height, int dpi, Shapes& out, std::string& reason);

}  // namespace tabulon::pdf
