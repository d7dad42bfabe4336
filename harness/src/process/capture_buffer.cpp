/*
 * Keeps the buffer's state that is the same on every system: bytes counted in, dropped, or given
 * up with a recorded failure.
 */
#include <algorithm>

#include "process/capture_buffer.hpp"

namespace harness::detail {

CaptureBuffer::~CaptureBuffer() { clear(); }

void CaptureBuffer::commit(std::size_t count) noexcept {
  size_ += std::min(count, capacity_ - size_);
}

void CaptureBuffer::clear() noexcept {
  if (data_ != nullptr) release_capture_block(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = prepared_ = 0;
}

void CaptureBuffer::fail(std::error_code error) noexcept {
  // size_ is read here, before clear() zeroes it.
  if (!failure_) failure_ = CaptureFailure{error, size_};
  clear();
}

}  // namespace harness::detail
