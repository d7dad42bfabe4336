/*
 * Finds ill-formed UTF-8 and replaces it. skip_ascii jumps over plain runs, and sequence_length
 * judges what stops it, giving either a length to step over or the size of the stretch to replace.
 * first_invalid walks the bytes with these two and stops at the first failure; is_valid and both
 * decode_lossy overloads build on its answer. Only text with a failure reaches decode_from, which
 * copies the prefix already checked and goes on from there; decode_lossy_after enters it directly.
 */
#include "utf8/utf8.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `pos`, or 0 with `subpart` set to the length of the
// maximal ill-formed subpart there (at least 1).
std::size_t sequence_length(std::string_view bytes, std::size_t pos,
                            std::size_t& subpart) noexcept {
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = at(pos);
  subpart = 1;
  if (lead < 0x80) return 1;

  std::size_t length = 0;
  std::uint8_t second_low = 0x80;
  std::uint8_t second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    // ED followed by A0 or more would encode a surrogate, D800 to DFFF, which is not valid UTF-8.
    // The second byte fails at once, so subpart stays 1 and ED A0 80 ends as three replacements.
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= bytes.size()) return 0;
    const std::uint8_t low = i == 1 ? second_low : 0x80;
    const std::uint8_t high = i == 1 ? second_high : 0xBF;
    const std::uint8_t byte = at(pos + i);
    if (byte < low || byte > high) return 0;
    subpart = i + 1;
  }
  return length;
}

// The first byte from `pos` on that is not ASCII, or the end. Captured output is mostly ASCII:
// a block of words is judged with one test, so long runs cost little more than reading them.
std::size_t skip_ascii(std::string_view bytes, std::size_t pos) noexcept {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  constexpr std::size_t kBlock = 32;
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
  // Needs pos <= size, as the unsigned difference would wrap otherwise.
  while (size - pos >= kBlock) {
    std::uint64_t words[kBlock / 8];
    // Copying avoids reading words through a pointer that may not be aligned for them.
    std::memcpy(words, data + pos, kBlock);
    // One high bit anywhere in the block ends the loop without moving pos; the byte loop below
    // then finds the exact place.
    if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
    pos += kBlock;
  }
  while (pos < size && static_cast<std::uint8_t>(data[pos]) < 0x80) ++pos;
  return pos;
}

// `pos` must not exceed the size, or substr throws, and must not fall inside a sequence, or its
// remaining bytes would be replaced.
std::string decode_from(std::string_view bytes, std::size_t pos) {
  std::string text;
  // A replacement for a single byte grows the text by two, so the spare 16 bytes cover eight of
  // them; beyond that the string may reallocate.
  text.reserve(bytes.size() + 16);
  text.append(bytes.substr(0, pos));
  std::size_t subpart = 0;
  while (pos < bytes.size()) {
    const std::size_t ascii_end = skip_ascii(bytes, pos);
    text.append(bytes.substr(pos, ascii_end - pos));
    pos = ascii_end;
    if (pos == bytes.size()) break;
    const std::size_t length = sequence_length(bytes, pos, subpart);
    if (length == 0) {
      text.append(kReplacement);
      pos += subpart;
    } else {
      text.append(bytes.substr(pos, length));
      pos += length;
    }
  }
  return text;
}

}  // namespace

std::size_t first_invalid(std::string_view bytes) noexcept {
  std::size_t subpart = 0;
  for (std::size_t pos = skip_ascii(bytes, 0); pos < bytes.size(); pos = skip_ascii(bytes, pos)) {
    const std::size_t length = sequence_length(bytes, pos, subpart);
    if (length == 0) return pos;
    pos += length;
  }
  return std::string_view::npos;
}

bool is_valid(std::string_view bytes) noexcept {
  return first_invalid(bytes) == std::string_view::npos;
}

std::string decode_lossy(std::string bytes) {
  const std::size_t pos = first_invalid(bytes);
  // Returning the by-value parameter moves it, which keeps the caller's buffer when an rvalue was
  // passed.
  if (pos == std::string_view::npos) return bytes;
  return decode_from(bytes, pos);
}

std::string decode_lossy(std::string_view bytes) {
  const std::size_t pos = first_invalid(bytes);
  if (pos == std::string_view::npos) return std::string(bytes);
  return decode_from(bytes, pos);
}

std::string decode_lossy_after(std::string_view bytes, std::size_t valid_prefix) {
  return decode_from(bytes, std::min(valid_prefix, bytes.size()));
}

}  // namespace utf8
