#include "execution/case_execution.hpp"
#include "platform/platform.hpp"
#include "runner/runner.hpp"

namespace runner {

Failure::Failure(std::string message, SourceLocation where)
    : message_(std::move(message)), where_(where) {
  // Before the case's own releases free what a waiting case needs (under fail-fast).
  detail::note_failure_raised();
  // Read at each throw rather than once: a case may switch it on for itself. Its report goes by
  // this reading too, not by one after the case, when the case no longer holds what keeps
  // others from changing the environment meanwhile.
  backtrace_wanted_ = detail::backtrace_wanted();
  if (backtrace_wanted_) backtrace_ = detail::platform::stack_backtrace();
}

void fail(std::string message, SourceLocation where) { throw Failure(std::move(message), where); }

}  // namespace runner
