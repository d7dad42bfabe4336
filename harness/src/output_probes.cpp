#include <cstdint>
#include <cstring>

#include "harness/harness.hpp"
#include "utf8/utf8.hpp"

namespace harness {
namespace {

constexpr std::string_view kContextKey = "hookSpecificOutput";
constexpr std::string_view kTagName = "kve-live-auto-pick";

// Captured output is mostly ASCII, which is valid UTF-8 as it stands. Checked a few words at a
// time, a hook's hundreds of mebibytes are judged at memory speed; anything else takes the full
// decoding.
bool all_ascii(std::string_view bytes) noexcept {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  for (; end - at >= 32; at += 32) {
    std::uint64_t words[4];
    std::memcpy(words, at, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) return false;
  }
  for (; at != end; ++at) {
    if ((static_cast<unsigned char>(*at) & 0x80) != 0) return false;
  }
  return true;
}

}  // namespace

std::string decode(std::string bytes) {
  if (all_ascii(bytes)) return bytes;
  return utf8::decode_lossy(std::move(bytes));
}

std::string_view find_auto_pick_line(std::string_view out, std::string_view err,
                                     runner::SourceLocation where) {
  // Only a line holding the first needle can qualify, and the needle holds no line end: jump
  // from one occurrence to the next instead of walking every line of a large output.
  std::size_t from = 0;
  for (std::size_t hit; (hit = out.find(kContextKey, from)) != std::string_view::npos;) {
    const std::size_t previous_feed = out.rfind('\n', hit);
    const std::size_t begin = previous_feed == std::string_view::npos ? 0 : previous_feed + 1;
    const std::size_t feed = out.find('\n', hit);
    std::string_view line = out.substr(begin, feed == std::string_view::npos ? std::string_view::npos : feed - begin);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (contains(line, kTagName)) return line;
    if (feed == std::string_view::npos) break;
    from = feed + 1;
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
