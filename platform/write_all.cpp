/*
 * Sends a whole buffer through write(2), looping over partial writes and turning every early end
 * into false plus an errno for the caller.
 */
#include "platform/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace tabulon {

bool writeAll(int fd, const char* p, size_t n, const volatile std::sig_atomic_t* stop) {
  while (n > 0) {
    if (stop != nullptr && *stop != 0) {
      errno = EINTR;
      return false;
    }
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = ENOSPC;  // a device that takes nothing and says nothing
      return false;
    }
    // Ten bytes with four taken leave six for the next pass.
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace tabulon
