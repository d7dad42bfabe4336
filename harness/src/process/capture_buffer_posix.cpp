#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "process/capture_buffer.hpp"
#include "system/posix_features.hpp"

namespace harness::detail {
namespace {

constexpr std::size_t kFirstCapacity = std::size_t{64} << 10;
// Transparent huge pages come in this size; past it, a stream is worth backing with them.
constexpr std::size_t kLargePage = std::size_t{2} << 20;
// How far ahead of the kept bytes the pages are backed: it bounds what is held beyond the bytes.
constexpr std::size_t kBackAhead = kLargePage;

std::uintptr_t page_size() noexcept {
  static const auto size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

char* map_anonymous(std::size_t bytes) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(block);
}

// The whole pages inside [begin, end): advice must not reach past the mapping.
bool inner_pages(const char* begin, const char* end, char*& first, std::size_t& length) noexcept {
  const std::uintptr_t mask = page_size() - 1;
  const std::uintptr_t low = (reinterpret_cast<std::uintptr_t>(begin) + mask) & ~mask;
  const std::uintptr_t high = reinterpret_cast<std::uintptr_t>(end) & ~mask;
  if (high <= low) return false;
  first = reinterpret_cast<char*>(low);
  length = high - low;
  return true;
}

// Asks for huge pages and backs the pages in one call instead of one fault per page: page
// faults, not copying, dominate the cost of taking in a large output (ten times over in a
// virtual machine). Both are hints; where the system declines, the pages fault in as usual.
void prepare_pages(const char* begin, const char* end) noexcept {
  char* first = nullptr;
  std::size_t length = 0;
  if (!inner_pages(begin, end, first, length)) return;
  posix_features::advise_huge_pages(first, length);
  posix_features::populate_for_write(first, length);
}

}  // namespace

std::span<char> CaptureBuffer::room(std::size_t wanted) {
  if (capacity_ - size_ < wanted) {
    std::size_t capacity = std::max({size_ + wanted, capacity_ * 2, kFirstCapacity});
    capacity = round_up(capacity, capacity >= kLargePage ? kLargePage : page_size());
    // The new place is mapped first, as any mapping is, and the kept pages are then moved onto
    // it by the kernel: nothing is copied and nothing held twice. (Moving to a place of the
    // kernel's choosing would leave tools that watch mappings, such as ThreadSanitizer,
    // believing the old place still holds what another thread wrote there.)
    char* moved = map_anonymous(capacity);
    if (data_ != nullptr) {
      if constexpr (posix_features::kCanMoveMappings) {
        if (!posix_features::move_mapping(data_, capacity_, moved, capacity)) {
          ::munmap(moved, capacity);
          throw std::bad_alloc();
        }
      } else {
        std::memcpy(moved, data_, size_);
        ::munmap(data_, capacity_);
      }
    }
    data_ = moved;
    capacity_ = capacity;
  }
  // Only streams that outgrew their first block are worth backing ahead.
  if (capacity_ > kFirstCapacity && prepared_ < size_ + wanted) {
    const std::size_t end = std::min(capacity_, std::max(size_ + wanted, prepared_ + kBackAhead));
    prepare_pages(data_ + prepared_, data_ + end);
    prepared_ = end;
  }
  return {data_ + size_, capacity_ - size_};
}

CapturedBytes CaptureBuffer::take() noexcept {
  if (size_ == 0) {
    clear();
    return {};
  }
  // Pages backed ahead of the bytes are given back now rather than when the bytes go.
  const std::size_t kept = std::min(capacity_, round_up(size_, page_size()));
  if (kept < capacity_) ::munmap(data_ + kept, capacity_ - kept);
  CapturedBytes bytes(data_, size_, kept);
  data_ = nullptr;
  size_ = capacity_ = prepared_ = 0;
  return bytes;
}

void release_capture_block(char* block, std::size_t capacity) noexcept {
  ::munmap(block, capacity);
}

}  // namespace harness::detail
