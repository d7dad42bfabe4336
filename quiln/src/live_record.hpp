#pragma once
// The records live quiln instances keep under the data home: <home>/quilnery/<quiln id>/ with an
// empty `ready` marker and an `info.json` describing the instance.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quiln {

// The id of the instance that is live for `session_id`: its directory holds a regular file
// `ready` and an `info.json` object whose string `session_id` equals `session_id` and whose
// string `state` is "live". Records that cannot be read or parsed are passed over, and so are
// directory names that are not UTF-8 text (they could not be named to the host). When several
// qualify, the first in byte order of name wins, so the answer does not depend on listing order.
std::optional<std::string> find_live_instance(const std::filesystem::path& home,
                                              std::string_view session_id);

}  // namespace quiln
