#pragma once
// What a finished child process gives back: how it ended and the bytes of each output stream.
// Part of harness/harness.hpp; the process layer inside the harness knows only this of it.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace harness {

// An exit status: the 32-bit exit code, or the signal that ended the process.
struct ExitStatus {
  std::uint32_t code = 0;
  std::optional<int> signal;

  bool success() const noexcept { return !signal && code == 0; }
  // "ExitStatus(ExitStatus(3))", or "ExitStatus(ExitStatus(signal 9))".
  std::string diagnostic() const;
};

namespace detail {
class CaptureBuffer;
}

// The bytes of one captured stream, held where they were read: a hook's output of hundreds of
// mebibytes is never copied on its way to being judged. Move-only; a moved-from object is empty.
class CapturedBytes {
 public:
  CapturedBytes() noexcept = default;
  // Takes over the string's storage, for bytes that were not captured.
  explicit CapturedBytes(std::string bytes);
  CapturedBytes(CapturedBytes&& other) noexcept;
  CapturedBytes& operator=(CapturedBytes&& other) noexcept;
  CapturedBytes(const CapturedBytes&) = delete;
  CapturedBytes& operator=(const CapturedBytes&) = delete;
  ~CapturedBytes();

  // Stays where it is when the object is moved: views into the bytes outlive moves.
  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return {data_, size_}; }
  operator std::string_view() const noexcept { return view(); }

  friend bool operator==(const CapturedBytes& bytes, std::string_view other) noexcept {
    return bytes.view() == other;
  }

 private:
  friend class detail::CaptureBuffer;
  // Takes over a block of the capture buffer, which its platform code releases.
  CapturedBytes(char* block, std::size_t size, std::size_t capacity) noexcept
      : data_(block), size_(size), block_capacity_(capacity) {}
  void release() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t block_capacity_ = 0;  // 0: the bytes are not a capture block
  // On the heap, so that its bytes keep their place when this object moves.
  std::unique_ptr<std::string> owned_;
};

std::ostream& operator<<(std::ostream& out, const CapturedBytes& bytes);

}  // namespace harness
