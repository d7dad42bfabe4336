#include "execution/type_name.hpp"

// GCC, Clang and mingw-w64 all follow the Itanium C++ ABI; a compiler that does not would need
// its own file here.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace runner::detail {

std::string type_name(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

}  // namespace runner::detail
