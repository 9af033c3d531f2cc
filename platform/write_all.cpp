/*
 * Wraps the POSIX read and write calls in loops that carry on after short transfers and EINTR, and
 * hand other errors to the caller.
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
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int readAll(int fd, std::string& out, size_t most) {
  char buffer[1 << 16];
  // The size is checked between reads, so out can end up to 65536 bytes above most.
  while (out.size() <= most) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace tabulon
