// The one write loop of the program and its tools, and the one loop that
// reads a descriptor to its end.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>

namespace tabulon {

// Writes all n bytes, again after an interrupted write. False, with errno
// set, when the file refuses them. With `stop`: a write interrupted, or
// about to begin, while *stop is set ends the loop (false, errno EINTR), so
// that a stop signal ends a write to a reader that waits. Async-signal-safe.
bool writeAll(int fd, const char* p, size_t n, const volatile std::sig_atomic_t* stop = nullptr);

// Appends what `fd` holds from where it stands to its end, again after an
// interrupted read, to `out`: 0 or the errno. It stops once `out` holds more
// than `most` bytes, so a caller that takes no more can tell a file too long.
int readAll(int fd, std::string& out, size_t most = static_cast<size_t>(-1));

}  // namespace tabulon
