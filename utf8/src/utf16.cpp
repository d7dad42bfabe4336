/*
 * Converts between UTF-16 units and UTF-8 one code point at a time, keeping no state between
 * calls. from_utf16 joins a high surrogate with the low one right after it and hands the result,
 * or a single unit as it stands, to append_utf8. to_utf16 lets decode_at judge the bytes at its
 * position, appends either the decoded units or one U+FFFD, and advances by the length or the skip
 * it got back.
 */
#include "utf8/utf16.hpp"

#include <cstdint>

namespace utf8 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void append_utf16(std::wstring& out, char32_t code) {
  if (code < 0x10000) {
    out += static_cast<wchar_t>(code);
  } else {
    // The subtraction leaves 20 bits, ten for each surrogate: U+1F600 becomes 0xF600, whose upper
    // bits 0x3D give 0xD83D and lower bits 0x200 give 0xDE00.
    code -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (code >> 10));
    out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
  }
}

// The code point of the sequence at `pos` and its length; surrogate code points are accepted
// (they stand for unpaired units). Length 0 means an ill-formed stretch of `skip` bytes.
char32_t decode_at(std::string_view bytes, std::size_t pos, std::size_t& length,
                   std::size_t& skip) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = at(pos);
  skip = 1;
  length = 0;
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  std::size_t size = 0;
  char32_t code = 0;
  // Only the second byte's range depends on the lead: E0 and F0 raise its floor against overlong
  // forms, F4 lowers its ceiling to stop at U+10FFFF. ED keeps the full range, unlike in
  // sequence_length of utf8.cpp, because unpaired surrogates must decode here.
  std::uint8_t second_low = 0x80;
  std::uint8_t second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    code = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return kReplacement;
  }
  for (std::size_t i = 1; i < size; ++i) {
    if (pos + i >= bytes.size()) return kReplacement;
    const std::uint8_t byte = at(pos + i);
    const std::uint8_t low = i == 1 ? second_low : 0x80;
    const std::uint8_t high = i == 1 ? second_high : 0xBF;
    if (byte < low || byte > high) return kReplacement;
    code = (code << 6) | (byte & 0x3F);
    // Counts the bytes accepted so far, so the byte that fails next is read again as a lead: E2 82
    // 7A gives a skip of 2, and the z survives.
    skip = i + 1;
  }
  length = size;
  return code;
}

}  // namespace

std::string from_utf16(std::wstring_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    // The cast to 16 bits comes first so that a signed or wider wchar_t cannot put a unit outside
    // the surrogate ranges.
    const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(units[i]));
    if (is_high_surrogate(unit) && i + 1 < units.size()) {
      const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(units[i + 1]));
      if (is_low_surrogate(next)) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, unit);
  }
  return out;
}

std::wstring to_utf16(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t length = 0;
    std::size_t skip = 0;
    const char32_t code = decode_at(bytes, pos, length, skip);
    if (length == 0) {
      out += static_cast<wchar_t>(kReplacement);
      pos += skip;
      continue;
    }
    append_utf16(out, code);
    pos += length;
  }
  return out;
}

}  // namespace utf8
