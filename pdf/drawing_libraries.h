// libzint, librsvg and cairo opened on the first code or image a process
// draws rather than linked: most PDF jobs have neither, and loading these
// libraries and the glib stack under them was most of such a job's start.
#pragma once

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <zint.h>

namespace tabulon::pdf {

struct ZintCalls {
  decltype(&ZBarcode_Create) create;
  decltype(&ZBarcode_Clear) clear;
  decltype(&ZBarcode_Delete) destroy;
  decltype(&ZBarcode_Encode) encode;
  decltype(&ZBarcode_Buffer_Vector) bufferVector;
};

// What loadImage calls: librsvg, and cairo and glib below it.
struct ImageCalls {
  decltype(&cairo_image_surface_create) imageSurfaceCreate;
  decltype(&cairo_image_surface_create_from_png_stream) imageSurfaceFromPngStream;
  decltype(&cairo_image_surface_get_data) imageSurfaceGetData;
  decltype(&cairo_image_surface_get_format) imageSurfaceGetFormat;
  decltype(&cairo_image_surface_get_height) imageSurfaceGetHeight;
  decltype(&cairo_image_surface_get_stride) imageSurfaceGetStride;
  decltype(&cairo_image_surface_get_width) imageSurfaceGetWidth;
  decltype(&cairo_surface_destroy) surfaceDestroy;
  decltype(&cairo_surface_flush) surfaceFlush;
  decltype(&cairo_surface_status) surfaceStatus;
  decltype(&cairo_create) create;
  decltype(&cairo_destroy) destroy;
  decltype(&rsvg_handle_new_from_data) svgFromData;
  decltype(&rsvg_handle_render_document) svgRenderDocument;
  decltype(&g_error_free) errorFree;
  decltype(&g_object_unref) objectUnref;
};

// The library opened once for the process (by its soname, as the dynamic
// linker would) and its functions found; throws RenderError saying which
// library or function is missing.
const ZintCalls& zintCalls();
const ImageCalls& imageCalls();

}  // namespace tabulon::pdf
