#include "tools/print/pdf_module_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace tabulon::print {

namespace {

// The folder of the running executable, as the dynamic linker's $ORIGIN.
std::string origin() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

}  // namespace

void* loadModuleEntry(const char* file, const char* entry, std::string& error) {
  const std::string folder = origin();
  if (folder.empty()) {
    error = "the folder of tabulon-print is not known";
    return nullptr;
  }
  error.clear();
  // An absolute name: the dynamic linker searches no path for it, so no
  // LD_LIBRARY_PATH and no current folder can put another module in its
  // place. A module that is there but does not open is the error told.
  for (const char* dir : {"", "/../lib/tabulon"}) {
    const std::string path = folder + dir + "/" + file;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = ::dlerror();
      if (error.empty() || ::access(path.c_str(), F_OK) == 0) error = why ? why : path;
      continue;
    }
    if (void* found = ::dlsym(module, entry)) return found;
    const char* why = ::dlerror();
    error = why ? why : path + ": no entry " + entry;
    ::dlclose(module);
    return nullptr;
  }
  return nullptr;
}

TabulonPdfModuleWrite loadPdfModule(std::string& error) {
  return reinterpret_cast<TabulonPdfModuleWrite>(
      loadModuleEntry(TABULON_PDF_MODULE_FILE, TABULON_PDF_MODULE_ENTRY, error));
}

TabulonPdfModulePrepare loadPdfPreparation() {
  std::string error;
  return reinterpret_cast<TabulonPdfModulePrepare>(
      loadModuleEntry(TABULON_PDF_MODULE_FILE, TABULON_PDF_MODULE_PREPARE, error));
}

}  // namespace tabulon::print
