// The images of --image: a PNG or an SVG read once per job as straight
// RGBA pixels, for the writer to compress once and embed.
#pragma once

#include <string>

#include "pdf/pdf_render.h"

namespace tabulon::pdf {

// The image file for a box of `boxWidth` x `boxHeight` points: a PNG as
// it is, an SVG drawn at `dpi` into the box's size (its aspect kept, the
// rest transparent). The file must be a regular file of at most 32 MiB.
// Throws RenderError naming the file.
RgbaImage loadImage(const std::string& path, double boxWidth, double boxHeight, int dpi);

// Where the image lies in the box, its aspect kept and centred.
struct ImageBox {
  double x, y, width, height;
};
ImageBox fitImage(int imageWidth, int imageHeight, double x, double y, double width, double height);

}  // namespace tabulon::pdf
