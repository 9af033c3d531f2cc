// A file's bytes mapped for reading, for readers on several threads. The
// pages are the file's own in the page cache, so nothing is copied or
// allocated for them; a file cut short by another program while it is
// mapped makes a copy out of it fail, not the program end with a signal.
#pragma once

#include <cstddef>

namespace tabulon {

class MappedBytes {
 public:
  MappedBytes() = default;
  ~MappedBytes() { unmap(); }
  MappedBytes(MappedBytes&& other) noexcept;
  MappedBytes& operator=(MappedBytes&& other) noexcept;
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;

  // Maps the first `size` bytes of the open file; false when it cannot be
  // mapped (the caller reads it instead).
  bool map(int fd, size_t size);
  void unmap() noexcept;
  bool mapped() const { return data_ != nullptr; }
  size_t size() const { return size_; }

  // Copies n bytes from offset `at`, which lie within the mapping; false
  // when the file no longer holds them.
  bool copy(size_t at, char* out, size_t n) const;

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace tabulon
