#pragma once
// A setting whose value a run cannot use.

#include <string>

namespace runner::detail {

// Ends the process before any case runs: `message` and a newline on standard error, status 101.
struct SettingProblem {
  std::string message;  // names the setting; without the newline
};

}  // namespace runner::detail
