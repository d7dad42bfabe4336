#include "os_error.hpp"

namespace harness::detail {

// A Windows process ends with an exit code, never by a signal.
std::string signal_description(int) { return {}; }

}  // namespace harness::detail
