#include <ostream>
#include <string>
#include <utility>

#include "contract/hints.hpp"
#include "harness/harness.hpp"
#include "utf8/utf8.hpp"

namespace harness {

DecodedText decode(CapturedBytes bytes) {
  // One pass over the bytes decides; valid ones (the passing path) are never copied.
  const std::size_t invalid = utf8::first_invalid(bytes);
  if (invalid == std::string_view::npos) return DecodedText(std::move(bytes));
  return DecodedText(CapturedBytes(utf8::decode_lossy_after(bytes, invalid)));
}

std::ostream& operator<<(std::ostream& out, const DecodedText& text) { return out << text.view(); }

std::string_view find_auto_pick_line(std::string_view out, std::string_view err,
                                     runner::SourceLocation where) {
  // Only a line holding the first needle can qualify, and the needle holds no line end: jump
  // from one occurrence to the next instead of walking every line of a large output.
  std::size_t from = 0;
  for (std::size_t hit; (hit = out.find(kHookOutputKey, from)) != std::string_view::npos;) {
    const std::size_t previous_feed = out.rfind('\n', hit);
    const std::size_t begin = previous_feed == std::string_view::npos ? 0 : previous_feed + 1;
    const std::size_t feed = out.find('\n', hit);
    std::string_view line =
        out.substr(begin, feed == std::string_view::npos ? std::string_view::npos : feed - begin);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (contains(line, kAutoPickTagName)) return line;
    if (feed == std::string_view::npos) break;
    from = feed + 1;
  }
  detail::write_hints(detail::scattered_needles_hint(out, kHookOutputKey, kAutoPickTagName));
  // Allocated once: a large output is not held more than once beside the captured bytes.
  constexpr std::string_view kHead =
      "expected stdout to contain a hookSpecificOutput line with <kve-live-auto-pick>; got "
      "stdout:\n";
  constexpr std::string_view kBetween = "\nstderr:\n";
  std::string message;
  message.reserve(kHead.size() + out.size() + kBetween.size() + err.size());
  message.append(kHead).append(out).append(kBetween).append(err);
  throw runner::Failure(std::move(message), where);
}

bool contains(std::string_view text, std::string_view needle) noexcept {
  return text.find(needle) != std::string_view::npos;
}

}  // namespace harness
