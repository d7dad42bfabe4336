#pragma once
// Readable type names for failure reports. The spelling depends on the compiler's ABI, not on
// the operating system, so one file serves every supported target.

#include <string>
#include <typeinfo>

namespace runner::detail {

// A readable name of a type, e.g. "std::runtime_error"; the mangled name when it cannot be read.
std::string type_name(const std::type_info& type);

}  // namespace runner::detail
