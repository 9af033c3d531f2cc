// The one write loop of the program and its tools.
#pragma once

#include <csignal>
#include <cstddef>

namespace tabulon {

// Writes all n bytes, again after an interrupted write. False, with errno
// set, when the file refuses them. With `stop`: a write interrupted, or
// about to begin, while *stop is set ends the loop (false, errno EINTR), so
// that a stop signal ends a write to a reader that waits. Async-signal-safe.
bool writeAll(int fd, const char* p, size_t n, const volatile std::sig_atomic_t* stop = nullptr);

}  // namespace tabulon
