#pragma once
// The variable that gives quiln its data home: the case's HomeVarGuard points the suite's own at
// the sandbox home, and every hook inherits it from there.

#include <string_view>

namespace harness::detail {

inline constexpr std::string_view kHomeVariable = "KVE_HOME";

}  // namespace harness::detail
