#include "execution/output_capture.hpp"

#include <iostream>
#include <streambuf>

#include "platform/platform.hpp"
#include "runner/runner.hpp"
#include "text/escape.hpp"

namespace runner::detail {
namespace {

thread_local std::string* capture_target = nullptr;

// Output no case captures goes straight to the console stream. It may carry a hook's bytes:
// on a terminal they are shown, not obeyed. 0 when every byte got there.
int write_uncaptured(platform::StdStream stream, std::string_view bytes, bool terminal) {
  if (terminal) return platform::write_all(stream, text::visible_controls(bytes));
  return platform::write_all(stream, bytes);
}

// Unbuffered: every write is routed at once, so no text of one thread sits in a buffer that
// another thread flushes.
class DispatchBuffer final : public std::streambuf {
 public:
  explicit DispatchBuffer(platform::StdStream stream)
      : stream_(stream), terminal_(platform::is_terminal(stream)) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    route(std::string_view(&byte, 1));
    return c;
  }

  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    if (count > 0) route(std::string_view(bytes, static_cast<std::size_t>(count)));
    return count;
  }

 private:
  void route(std::string_view bytes) {
    if (capture_target != nullptr) {
      capture_target->append(bytes);
    } else {
      // A failed console write is dropped: a failing stream would stay failed for every
      // later case, and the report, which writes on its own, will meet the error anyway.
      (void)write_uncaptured(stream_, bytes, terminal_);
    }
  }

  platform::StdStream stream_;
  bool terminal_;
};

}  // namespace

struct StandardStreamRedirect::Buffers {
  DispatchBuffer out{platform::StdStream::out};
  DispatchBuffer err{platform::StdStream::err};
};

StandardStreamRedirect::StandardStreamRedirect()
    : buffers_(std::make_unique<Buffers>()),
      saved_out_((std::cout.flush(), std::cout.rdbuf(&buffers_->out))),
      saved_err_(std::cerr.rdbuf(&buffers_->err)),
      saved_log_((std::clog.flush(), std::clog.rdbuf(&buffers_->err))) {}

StandardStreamRedirect::~StandardStreamRedirect() {
  std::cout.rdbuf(saved_out_);
  std::cerr.rdbuf(saved_err_);
  std::clog.rdbuf(saved_log_);
}

ThreadCapture::ThreadCapture() : previous_(capture_target) { capture_target = &buffer_; }

ThreadCapture::~ThreadCapture() {
  if (installed_) capture_target = previous_;
}

std::string ThreadCapture::release() {
  if (installed_) {
    capture_target = previous_;
    installed_ = false;
  }
  return std::move(buffer_);
}

bool write_captured(std::string_view bytes, bool to_stderr) noexcept {
  const platform::StdStream stream =
      to_stderr ? platform::StdStream::err : platform::StdStream::out;
  try {
    // A failure report quotes what the case was given, a hook's output too.
    if (capture_target == nullptr) {
      return write_uncaptured(stream, bytes, platform::is_terminal(stream)) == 0;
    }
    capture_target->append(bytes);
    return true;
  } catch (...) {
    return false;  // out of memory
  }
}

void replace_thread_capture(std::string text) noexcept {
  if (capture_target != nullptr) *capture_target = std::move(text);
}

void write_thread_capture_to_stdout() noexcept {
  const std::string_view captured = current_thread_capture();
  const platform::StdStream out = platform::StdStream::out;
  try {
    (void)write_uncaptured(out, captured, platform::is_terminal(out));
  } catch (...) {
    // No memory left to show the controls: the case's output still goes out, as it is.
    (void)platform::write_all(out, captured);
  }
}

std::string_view current_thread_capture() noexcept {
  return capture_target != nullptr ? std::string_view(*capture_target) : std::string_view();
}

}  // namespace runner::detail

namespace runner {

void write_to_stderr(std::string_view text) noexcept {
  (void)detail::platform::write_all(detail::platform::StdStream::err, text);
}

}  // namespace runner
