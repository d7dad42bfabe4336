#include <system_error>

#include "os/system_message.hpp"

namespace os {

std::string system_message(int code) {
  // strerror's text without strerror's buffer, which other threads share.
  return std::generic_category().message(code);
}

}  // namespace os
