#pragma once
// Diagnostic forms of errors, shared by every step that reports one in a case's message.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace harness::detail {

// An error whose what() is its full diagnostic form, e.g.
// `cannot create directory "/tmp/.tmpAb3xY9": Permission denied (os error 13, permission denied)`.
class OsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  OsError(const std::string& what, std::string_view kind) : std::runtime_error(what), kind_(kind) {}

  // The portable kind of the system error behind it ("not found", "permission denied"), where
  // it was made with a code; empty otherwise.
  std::string_view kind() const noexcept { return kind_; }

  // "{action} {text::quoted path}: {describe_os_error(code)}"; action like "cannot create
  // directory".
  static OsError at_path(std::string_view action, std::string_view path, int code);
  static OsError at_path(std::string_view action, std::string_view path,
                         const std::error_code& error);

  // A line beginning "hint: " that helps find the cause, for the failing case's own output
  // beside its message; empty when there is none.
  std::string_view hint() const noexcept { return hint_ ? std::string_view(*hint_) : ""; }
  OsError&& with_hint(std::string hint) && {
    hint_ = std::make_shared<const std::string>(std::move(hint));
    return std::move(*this);
  }

 private:
  std::string_view kind_;  // one of the static texts of os::kind_text
  // Shared, so copying the error cannot throw.
  std::shared_ptr<const std::string> hint_;
};

// An OsError that kept the program from starting at all, as opposed to one met while it ran
// (a wait that failed): only this one is about the program's path, and gets hints on it.
class StartError : public OsError {
 public:
  explicit StartError(OsError error) : OsError(std::move(error)) {}
};

// "Permission denied (os error 13, permission denied)": the system's message, the number and a
// portable kind of an error code of the system's own calls (errno on POSIX, GetLastError's code
// on Windows).
std::string describe_os_error(int code);
// The same for an error code of the standard library: its generic codes are errno values.
std::string describe_os_error(const std::error_code& error);

// What the system calls a signal, e.g. "Segmentation fault" for 11 on Linux; empty where the
// system has no signals or no name for it.
std::string signal_description(int signal);

// An exit code that is the status of an exception the process did not handle, as the system
// writes it with its name, e.g. "0xC0000005 (access violation)" on Windows; empty for any other
// code and where processes end by signals instead.
std::string exception_description(std::uint32_t code);

// describe_os_error for an errno value, whatever the platform's own codes are.
std::string describe_errno(int code);

}  // namespace harness::detail
