#pragma once
// Storage for one captured output stream of a hook. A hook may write hundreds of mebibytes
// before its one line that matters, so the bytes are read straight into memory that grows
// without being copied, and handed over as a string of exactly their size, the buffer's memory
// released while it is copied: the run never holds much more than one copy of the output.

#include <cstddef>
#include <span>
#include <string>

namespace harness::detail {

class CaptureBuffer {
 public:
  CaptureBuffer() noexcept = default;
  CaptureBuffer(const CaptureBuffer&) = delete;
  CaptureBuffer& operator=(const CaptureBuffer&) = delete;
  ~CaptureBuffer();

  // Writable room for at least `wanted` bytes after the kept ones; throws std::bad_alloc.
  std::span<char> room(std::size_t wanted);
  // Keeps `count` bytes of the room last given.
  void commit(std::size_t count) noexcept;
  // Forgets every byte and releases the memory.
  void clear() noexcept;
  std::size_t size() const noexcept { return size_; }

  // The kept bytes; the buffer is empty afterwards.
  std::string take();

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t prepared_ = 0;  // bytes from data_ on whose pages are already backed
};

}  // namespace harness::detail
