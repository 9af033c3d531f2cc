/*
 * Turns an image file into straight RGBA pixels and works out where it lies in its box. The file
 * is read whole into memory and its contents, not its name, choose the decoder. Both decoders end
 * in a cairo surface, which one shared step converts to pixels. Surfaces, contexts, handles and
 * errors are raw pointers from C libraries, so they must be released by hand before a throw or
 * return.
 */
#include "pdf/page_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "pdf/drawing_libraries.h"
#include "pdf/pdf_options.h"

namespace tabulon::pdf {

namespace {

// The message in readImageFile spells this limit out as 32 MiB, so the two must change together.
constexpr size_t kMostImageBytes = 32 << 20;
// The largest side of an image held, in pixels (a page at 1200 dpi).
constexpr int kMostPixels = 14000;

std::string readImageFile(const std::string& path) {
  std::string bytes;
  int error = 0;
  switch (readSmallRegularFile(path, kMostImageBytes, bytes, error)) {
    case SmallFileRead::Read:
      return bytes;
    case SmallFileRead::Missing:
    case SmallFileRead::OpenFailed:
      throw RenderError("cannot read the image " + path + ": " + std::strerror(error));
    case SmallFileRead::NotRegular:
    case SmallFileRead::TooLarge:
      break;
  }
  throw RenderError("the image " + path + " is no regular file of at most 32 MiB");
}

// Borrows the bytes, which must outlive the decoding; `at` is the next unread byte and stays at or
// below their size.
struct PngReader {
  const std::string* bytes;
  size_t at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
  PngReader& r = *static_cast<PngReader*>(closure);
  // Subtracting from the size cannot wrap, as `at + length` could. Too few bytes left is an error,
  // since cairo expects the whole length.
  if (r.bytes->size() - r.at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r.bytes->data() + r.at, length);
  r.at += length;
  return CAIRO_STATUS_SUCCESS;
}

// cairo's premultiplied ARGB32 as straight RGBA.
RgbaImage fromSurface(cairo_surface_t* surface) {
  const ImageCalls& lib = imageCalls();
  // Pending drawing must reach the pixels before they are read directly.
  lib.surfaceFlush(surface);
  RgbaImage image;
  image.width = lib.imageSurfaceGetWidth(surface);
  image.height = lib.imageSurfaceGetHeight(surface);
  const int stride = lib.imageSurfaceGetStride(surface);
  const unsigned char* data = lib.imageSurfaceGetData(surface);
  // Without an alpha channel the top byte means nothing, so those pixels count as opaque.
  const bool alpha = lib.imageSurfaceGetFormat(surface) == CAIRO_FORMAT_ARGB32;
  image.rgba.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
  uint8_t* out = image.rgba.data();
  for (int row = 0; row < image.height; ++row) {
    const auto* p = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(row) * stride);
    for (int col = 0; col < image.width; ++col) {
      const uint32_t px = p[col];
      const unsigned a = alpha ? px >> 24 : 255;
      unsigned r = (px >> 16) & 255, g = (px >> 8) & 255, b = px & 255;
      // Alpha 0 would divide by zero and 255 needs no change. Otherwise the division rounds to
      // nearest: red 64 at alpha 128 gives (16320 + 64) / 128 = 128.
      if (a != 0 && a != 255) {
        r = std::min(255u, (r * 255 + a / 2) / a);
        g = std::min(255u, (g * 255 + a / 2) / a);
        b = std::min(255u, (b * 255 + a / 2) / a);
      }
      *out++ = static_cast<uint8_t>(r);
      *out++ = static_cast<uint8_t>(g);
      *out++ = static_cast<uint8_t>(b);
      *out++ = static_cast<uint8_t>(a);
    }
  }
  return image;
}

RgbaImage loadPng(const std::string& path, const std::string& bytes) {
  const ImageCalls& lib = imageCalls();
  PngReader reader{&bytes};
  cairo_surface_t* surface = lib.imageSurfaceFromPngStream(readPng, &reader);
  // On failure cairo still returns a surface, one that carries the error, so the status is tested
  // rather than null.
  if (lib.surfaceStatus(surface) != CAIRO_STATUS_SUCCESS) {
    lib.surfaceDestroy(surface);
    throw RenderError("cannot read the image " + path + ": not a PNG cairo can read");
  }
  RgbaImage image = fromSurface(surface);
  lib.surfaceDestroy(surface);
  return image;
}

RgbaImage loadSvg(const std::string& path, const std::string& bytes, double boxWidth,
                  double boxHeight, int dpi) {
  const ImageCalls& lib = imageCalls();
  GError* error = nullptr;
  RsvgHandle* handle =
      lib.svgFromData(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &error);
  if (handle == nullptr) {
    // The message is copied before the error that owns it is freed.
    const std::string why = error != nullptr ? error->message : "not an SVG";
    if (error != nullptr) lib.errorFree(error);
    throw RenderError("cannot read the image " + path + ": " + why);
  }
  // Points to pixels: 144 points at 300 dpi make 600. At least 1 keeps a tiny box from giving an
  // empty surface.
  const int w = std::clamp(static_cast<int>(std::lround(boxWidth / 72 * dpi)), 1, kMostPixels);
  const int h = std::clamp(static_cast<int>(std::lround(boxHeight / 72 * dpi)), 1, kMostPixels);
  cairo_surface_t* surface = lib.imageSurfaceCreate(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = lib.create(surface);
  // The document fitted into the box, its aspect kept.
  const RsvgRectangle viewport{0, 0, static_cast<double>(w), static_cast<double>(h)};
  const bool drawn = lib.svgRenderDocument(handle, cr, &viewport, &error) != FALSE;
  lib.destroy(cr);
  lib.objectUnref(handle);
  // A failed surface leaves `error` null, hence the fallback text.
  if (!drawn || lib.surfaceStatus(surface) != CAIRO_STATUS_SUCCESS) {
    const std::string why = error != nullptr ? error->message : "cannot be drawn";
    if (error != nullptr) lib.errorFree(error);
    lib.surfaceDestroy(surface);
    throw RenderError("cannot draw the image " + path + ": " + why);
  }
  RgbaImage image = fromSurface(surface);
  lib.surfaceDestroy(surface);
  return image;
}

}  // namespace

RgbaImage loadImage(const std::string& path, double boxWidth, double boxHeight, int dpi) {
  const std::string bytes = readImageFile(path);
  // Tested first, because a PNG's data could happen to contain the SVG marker.
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return loadPng(path, bytes);
  // Searched for anywhere, since an XML declaration or comments may precede the root element.
  if (bytes.find("<svg") != std::string::npos) {
    return loadSvg(path, bytes, boxWidth, boxHeight, dpi);
  }
  throw RenderError("the image " + path + " is neither a PNG nor an SVG");
}

ImageBox fitImage(int imageWidth, int imageHeight, double x, double y, double width,
                  double height) {
  if (imageWidth <= 0 || imageHeight <= 0) return {x, y, 0, 0};
  // The tighter side decides, and small images are enlarged too: 200 x 100 in a 100 x 100 box
  // scales by 0.5 to 100 x 50, set 25 down.
  const double scale = std::min(width / imageWidth, height / imageHeight);
  const double w = imageWidth * scale, h = imageHeight * scale;
  return {x + (width - w) / 2, y + (height - h) / 2, w, h};
}

}  // namespace tabulon::pdf
