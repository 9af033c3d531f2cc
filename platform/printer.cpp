#include "platform/printer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/failure.h"
#include "platform/faults.h"

namespace tabulon {

namespace {
int printerFd = -1;

const char* printerPath() {
  const char* p = std::getenv("TABULON_PRINTER");
  return p != nullptr && *p != '\0' ? p : "/dev/lp0";
}
}  // namespace

int printerFailureCode(int err) {
  switch (err) {
    case EAGAIN:
    case EBUSY:
    case ETIMEDOUT:
    case EINTR:
      return kErrDeviceTimeout;
    case ENOSPC:
      return kErrOutOfPaper;
    default:
      return kErrDeviceFault;
  }
}

void printerWrite(std::string_view bytes, int location) {
  checkFault(FaultStep::Printer, location);
  if (printerFd < 0) {
    // A file named as the printer collects the bytes of every run.
    const char* path = printerPath();
    int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;
    if (std::string_view(path).substr(0, 5) != "/dev/") flags |= O_CREAT;
    printerFd = ::open(path, flags, 0666);
    if (printerFd < 0) {
      throw Failure{errno == EBUSY || errno == EAGAIN ? kErrDeviceTimeout : kErrDeviceUnavailable,
                    location};
    }
  }
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    ssize_t w = ::write(printerFd, p, n);
    if (w < 0) throw Failure{printerFailureCode(errno), location};
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void printerClose() {
  if (printerFd >= 0) ::close(printerFd);
  printerFd = -1;
}

}  // namespace tabulon
