#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "process/capture_buffer.hpp"

namespace harness::detail {
namespace {

// The system hands out address space in steps of this size anyway.
constexpr std::size_t kFirstCapacity = std::size_t{64} << 10;

char* allocate(std::size_t bytes) {
  void* block = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<char*>(block);
}

}  // namespace

std::span<char> CaptureBuffer::room(std::size_t wanted) {
  if (capacity_ - size_ < wanted) {
    // Windows cannot move pages to a larger block, so growth copies; doubling keeps the copies
    // to about one more write of the output in all.
    const std::size_t capacity =
        round_up(std::max({size_ + wanted, capacity_ * 2, kFirstCapacity}), kFirstCapacity);
    char* grown = allocate(capacity);
    if (data_ != nullptr) {
      std::memcpy(grown, data_, size_);
      release_capture_block(data_, capacity_);
    }
    data_ = grown;
    capacity_ = capacity;
  }
  return {data_ + size_, capacity_ - size_};
}

CapturedBytes CaptureBuffer::take() noexcept {
  if (size_ == 0) {
    clear();
    return {};
  }
  CapturedBytes bytes(data_, size_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = prepared_ = 0;
  return bytes;
}

void release_capture_block(char* block, std::size_t) noexcept {
  ::VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace harness::detail
