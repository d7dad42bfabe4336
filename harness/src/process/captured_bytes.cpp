/*
 * Owns bytes held either in a heap string or in a block from the capture buffer, and frees
 * whichever it is; a nonzero block_capacity_ marks the block.
 */
#include <ostream>
#include <utility>

#include "harness/process_output.hpp"
#include "process/capture_buffer.hpp"

namespace harness {

CapturedBytes::CapturedBytes(std::string bytes) {
  if (bytes.empty()) return;
  // On the heap, so data_ stays valid across moves even for short text stored inside the string
  // object itself.
  owned_ = std::make_unique<std::string>(std::move(bytes));
  data_ = owned_->data();
  size_ = owned_->size();
}

CapturedBytes::CapturedBytes(CapturedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      block_capacity_(std::exchange(other.block_capacity_, 0)),
      owned_(std::move(other.owned_)) {}

CapturedBytes& CapturedBytes::operator=(CapturedBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    block_capacity_ = std::exchange(other.block_capacity_, 0);
    owned_ = std::move(other.owned_);
  }
  return *this;
}

CapturedBytes::~CapturedBytes() { release(); }

void CapturedBytes::release() noexcept {
  // Zero for string-backed, empty and moved-from objects, which have no block to release.
  if (block_capacity_ != 0) detail::release_capture_block(data_, block_capacity_);
  owned_.reset();
  data_ = nullptr;
  size_ = block_capacity_ = 0;
}

std::ostream& operator<<(std::ostream& out, const CapturedBytes& bytes) {
  return out << bytes.view();
}

}  // namespace harness
