#pragma once
// Storage for one captured output stream of a hook. A hook may write hundreds of mebibytes
// before its one line that matters, so the bytes are read straight into memory that grows
// without being copied where the platform allows it, and handed over in that same memory: the
// run never holds much more than one copy of the output, and writes it only once.

#include <cstddef>
#include <optional>
#include <span>
#include <system_error>

#include "harness/process_output.hpp"

namespace harness::detail {

// Why a stream could not be captured whole, and how far it got.
struct CaptureFailure {
  std::error_code error;
  std::size_t bytes_read = 0;  // kept before the failure
};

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

  // Records why the stream cannot be captured whole and drops what was kept: a stream cut
  // short must never be judged as if it were empty or complete. The first failure stays.
  void fail(std::error_code error) noexcept;
  const std::optional<CaptureFailure>& failure() const noexcept { return failure_; }

  // Hands the kept bytes over in the memory that holds them; the buffer is empty afterwards.
  CapturedBytes take() noexcept;

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t prepared_ = 0;  // bytes from data_ on whose pages are already backed
  std::optional<CaptureFailure> failure_;
};

// `value` rounded up to a whole number of `unit`s.
constexpr std::size_t round_up(std::size_t value, std::size_t unit) noexcept {
  return (value + unit - 1) / unit * unit;
}

// Releases a block the capture buffer handed over, `capacity` being what take() gave with it.
void release_capture_block(char* block, std::size_t capacity) noexcept;

}  // namespace harness::detail
