#pragma once
// The system's own text for an error code.

#include <string>

namespace os {

// "No such file or directory": the system's message for an error code of its own calls (errno
// on POSIX, GetLastError's code on Windows) as one line, in UTF-8; "Unknown error <code>" when
// the system has none.
std::string system_message(int code);

}  // namespace os
