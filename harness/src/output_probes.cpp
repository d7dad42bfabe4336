#include "harness/harness.hpp"
#include "utf8/utf8.hpp"

namespace harness {

std::string decode(std::string bytes) { return utf8::decode_lossy(std::move(bytes)); }

std::string_view find_auto_pick_line(std::string_view out, std::string_view err,
                                     runner::SourceLocation where) {
  std::string_view rest = out;
  while (!rest.empty()) {
    const std::size_t feed = rest.find('\n');
    std::string_view line = rest.substr(0, feed);
    if (feed == std::string_view::npos) {
      rest = {};
    } else {
      rest.remove_prefix(feed + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (contains(line, "hookSpecificOutput") && contains(line, "kve-live-auto-pick")) return line;
  }
  throw runner::Failure(
      "expected stdout to contain a hookSpecificOutput line with <kve-live-auto-pick>; got stdout:\n" +
          std::string(out) + "\nstderr:\n" + std::string(err),
      where);
}

bool contains(std::string_view text, std::string_view needle) noexcept {
  return text.find(needle) != std::string_view::npos;
}

}  // namespace harness
