/*
 * Opens libzint and librsvg with dlopen and fills one table of function pointers for each, through
 * which they are then called. An accessor builds its table on its first call: open the library,
 * look up each name, keep the result in a local static. What is missing comes out of the accessor
 * as a RenderError, so a table that is returned has no null entry.
 */
#include "pdf/drawing_libraries.h"

#include <dlfcn.h>

#include <string>

#include "pdf/pdf_render.h"

namespace tabulon::pdf {

namespace {

// Opened for the rest of the process: the functions found stay in use.
void* openLibrary(const char* soname) {
  // RTLD_NOW binds the library's functions here, so one that cannot be bound fails at this call
  // with a message, not in the middle of a drawing.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so it is called once and kept; it may also return
    // null.
    const char* why = ::dlerror();
    throw RenderError(std::string("cannot load ") + soname + ": " + (why != nullptr ? why : "?"));
  }
  return handle;
}

// dlsym searches the library and those it needs (cairo and glib under
// librsvg).
template <typename F>
void find(void* handle, const char* soname, const char* name, F& out) {
  void* f = ::dlsym(handle, name);
  if (f == nullptr) throw RenderError(std::string(soname) + " has no " + name);
  // F comes from the table's field, so nothing checks that the name given is that field's
  // function: a wrong pairing compiles and fails when called.
  out = reinterpret_cast<F>(f);
}

ZintCalls loadZint() {
  const char* so = TABULON_ZINT_SONAME;
  void* h = openLibrary(so);
  ZintCalls c{};
  find(h, so, "ZBarcode_Create", c.create);
  find(h, so, "ZBarcode_Clear", c.clear);
  find(h, so, "ZBarcode_Delete", c.destroy);
  find(h, so, "ZBarcode_Encode", c.encode);
  find(h, so, "ZBarcode_Buffer_Vector", c.bufferVector);
  return c;
}

ImageCalls loadImageLibraries() {
  const char* so = TABULON_RSVG_SONAME;
  void* h = openLibrary(so);
  ImageCalls c{};
  find(h, so, "cairo_image_surface_create", c.imageSurfaceCreate);
  find(h, so, "cairo_image_surface_create_from_png_stream", c.imageSurfaceFromPngStream);
  find(h, so, "cairo_image_surface_get_data", c.imageSurfaceGetData);
  find(h, so, "cairo_image_surface_get_format", c.imageSurfaceGetFormat);
  find(h, so, "cairo_image_surface_get_height", c.imageSurfaceGetHeight);
  find(h, so, "cairo_image_surface_get_stride", c.imageSurfaceGetStride);
  find(h, so, "cairo_image_surface_get_width", c.imageSurfaceGetWidth);
  find(h, so, "cairo_surface_destroy", c.surfaceDestroy);
  find(h, so, "cairo_surface_flush", c.surfaceFlush);
  find(h, so, "cairo_surface_status", c.surfaceStatus);
  find(h, so, "cairo_create", c.create);
  find(h, so, "cairo_destroy", c.destroy);
  find(h, so, "rsvg_handle_new_from_data", c.svgFromData);
  find(h, so, "rsvg_handle_render_document", c.svgRenderDocument);
  find(h, so, "g_error_free", c.errorFree);
  find(h, so, "g_object_unref", c.objectUnref);
  return c;
}

}  // namespace

const ZintCalls& zintCalls() {
  // Initialised once even with several threads calling; if the loading throws, the static stays
  // unset and the next call tries again.
  static const ZintCalls calls = loadZint();
  return calls;
}

const ImageCalls& imageCalls() {
  static const ImageCalls calls = loadImageLibraries();
  return calls;
}

}  // namespace tabulon::pdf
