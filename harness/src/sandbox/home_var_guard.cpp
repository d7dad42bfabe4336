#include <exception>

#include "harness/sandbox.hpp"
#include "sandbox/home_variable.hpp"
#include "system/environment.hpp"
#include "system/os_error.hpp"
#include "text/escape.hpp"
#include "utf8/utf8.hpp"

namespace harness {
namespace {

// The view is of a literal, so its data ends with a NUL.
constexpr const char* kVariable = detail::kHomeVariable.data();

std::string set_failure(const std::string& value, int error) {
  return "failed to set environment variable `" + text::quoted(kVariable) + "` to `" +
         text::quoted(value) + "`: " + detail::describe_os_error(error);
}

std::string remove_failure(int error) {
  return "failed to remove environment variable `" + text::quoted(kVariable) +
         "`: " + detail::describe_os_error(error);
}

}  // namespace

HomeVarGuard::HomeVarGuard(const std::filesystem::path& home, runner::SourceLocation where)
    : where_(where), exceptions_at_start_(std::uncaught_exceptions()) {
  if (auto old = detail::get_env(kVariable); old && utf8::is_valid(*old)) saved_ = std::move(old);
  const std::string value = home.string();
  if (const int error = detail::set_env(kVariable, value); error != 0) {
    throw runner::Failure(set_failure(value, error), where);
  }
}

// NOLINTNEXTLINE(bugprone-exception-escape): the failure to restore is the case's failure
HomeVarGuard::~HomeVarGuard() noexcept(false) {
  const int error = saved_ ? detail::set_env(kVariable, *saved_) : detail::remove_env(kVariable);
  // A failure already on its way out keeps its own message; a second throw would end the process.
  if (error != 0 && std::uncaught_exceptions() == exceptions_at_start_) {
    throw runner::Failure(saved_ ? set_failure(*saved_, error) : remove_failure(error), where_);
  }
}

}  // namespace harness
