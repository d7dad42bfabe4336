#pragma once
// Per-thread capture of what cases write through std::cout, std::cerr and std::clog.
//
// While a StandardStreamRedirect lives, the three streams write through a dispatching buffer:
// a thread with a ThreadCapture installed appends to its own buffer (all three interleaved in
// the order written); any other thread writes straight to file descriptor 1 or 2, unbuffered,
// so its text keeps its place relative to the report.

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace runner::detail {

class StandardStreamRedirect {
 public:
  StandardStreamRedirect();
  StandardStreamRedirect(const StandardStreamRedirect&) = delete;
  StandardStreamRedirect& operator=(const StandardStreamRedirect&) = delete;
  // Flushes and puts the streams' own buffers back.
  ~StandardStreamRedirect();

 private:
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
  std::streambuf* saved_out_;
  std::streambuf* saved_err_;
  std::streambuf* saved_log_;
};

// Captures the calling thread's writes until destroyed (or released); not movable across threads.
class ThreadCapture {
 public:
  ThreadCapture();
  ThreadCapture(const ThreadCapture&) = delete;
  ThreadCapture& operator=(const ThreadCapture&) = delete;
  ~ThreadCapture();

  // Stops capturing and hands over what was captured.
  std::string release();

 private:
  std::string buffer_;
  std::string* previous_;
  bool installed_ = true;
};

// Writes to the calling thread's capture, or to the console stream when it captures nothing
// (control characters shown, not sent, when that stream is a terminal, as for uncaptured output).
// False when not every byte got there (memory ran out, or the console write failed).
bool write_captured(std::string_view bytes, bool to_stderr) noexcept;

// Replaces what the calling thread has captured so far (nothing when it captures nothing).
void replace_thread_capture(std::string text) noexcept;

// What the calling thread has captured so far; empty when it captures nothing.
std::string_view current_thread_capture() noexcept;

// Writes the calling thread's capture to standard output as uncaptured output goes there
// (control characters shown, not sent, on a terminal): for a case that ends the process.
void write_thread_capture_to_stdout() noexcept;

}  // namespace runner::detail
