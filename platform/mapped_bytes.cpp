#include "platform/mapped_bytes.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace tabulon {

namespace {

// The copy under way on this thread, to be left when the mapped file turns
// out shorter than the mapping.
thread_local sigjmp_buf* volatile copyInHand = nullptr;

void onBusError(int signal) {
  if (sigjmp_buf* back = copyInHand) {
    copyInHand = nullptr;
    siglongjmp(*back, 1);
  }
  // Not a copy from a mapping: the fault ends the program as it would have.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void catchBusErrors() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = onBusError;
    sigemptyset(&action.sa_mask);
    // Left by a jump, the handler must not leave the signal blocked.
    action.sa_flags = SA_NODEFER;
    sigaction(SIGBUS, &action, nullptr);
  });
}

}  // namespace

MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool MappedBytes::map(int fd, size_t size) {
  unmap();
  if (size == 0) return false;
  catchBusErrors();
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<const char*>(p);
  size_ = size;
  return true;
}

void MappedBytes::unmap() noexcept {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

bool MappedBytes::copy(size_t at, char* out, size_t n) const {
  sigjmp_buf back;
  if (sigsetjmp(back, 0) != 0) return false;
  copyInHand = &back;
  // The copy stays between the two stores, which the handler reads.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(out, data_ + at, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  copyInHand = nullptr;
  return true;
}

}  // namespace tabulon
