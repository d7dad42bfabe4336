// Decoding, the line rule and find_auto_pick_line on arbitrary hook output.
//
// Input: the first byte tells how many of the last bytes are standard error (0..15); the bytes
// between are standard output.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.hpp"
#include "runner/runner.hpp"
#include "utf8/utf8.hpp"

namespace {

constexpr std::string_view kHookNeedle = "hookSpecificOutput";
constexpr std::string_view kTagNeedle = "kve-live-auto-pick";

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  // Aborting makes the fuzzer report a crash and keep the input; it also can't be caught, so a
  // check that breaks inside the try block of check_auto_pick_line never reaches its catch.
  std::abort();
}

// Offsets count from the start of the text, so a caller can compare where a line lies as well as
// what it says.
struct Line {
  std::size_t offset;
  std::size_t length;
};

// The line rule, written independently of the harness: cut after each line feed, drop one
// carriage return before a cut line feed, and keep a last piece only when it is not empty.
std::vector<Line> reference_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    std::size_t end = i;
    // The test against start keeps the look-back inside the current line and off index -1. For
    // "a\r\n\nb" the lines come out as {0,1}, {3,0} and {4,1}.
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back({start, end - start});
    start = i + 1;
  }
  // No line feed follows this piece, so a carriage return at its end stays part of it.
  if (start < text.size()) lines.push_back({start, text.size() - start});
  return lines;
}

bool reference_contains(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  // An empty needle matches at position 0 even in an empty text, which agrees with the last check
  // in check_contains.
  for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
    if (text.compare(at, needle.size(), needle) == 0) return true;
  }
  return false;
}

// Expects `text` to be what harness::decode made of `bytes`; comparing it with utf8::decode_lossy
// ties the two together.
void check_decoding(std::string_view bytes, const std::string& text) {
  require(utf8::is_valid(text), "decoded text is valid UTF-8");
  require(utf8::decode_lossy(bytes) == text, "both decoding entry points agree");
  require(utf8::decode_lossy(std::string_view(text)) == text, "decoding is idempotent");
  if (utf8::is_valid(bytes)) require(text == bytes, "valid input comes back unchanged");
  const std::size_t invalid = utf8::first_invalid(bytes);
  require((invalid == std::string_view::npos) == utf8::is_valid(bytes),
          "the first ill-formed byte is found");
  if (invalid != std::string_view::npos) {
    require(utf8::is_valid(bytes.substr(0, invalid)), "the bytes before it are well-formed");
    require(utf8::decode_lossy_after(bytes, invalid) == text,
            "decoding may resume where it was found");
  }
  // An ASCII byte always stands alone, so the decoding splits there.
  for (std::size_t k = 0; k < bytes.size(); k += 1 + bytes.size() / 8) {
    // A byte from 0x80 up may sit inside a multi-byte character, where a cut would make two
    // ill-formed halves of a valid whole. The cast matters where char is signed, since such bytes
    // would then compare as negative. The loop's step keeps this to at most eight splits: 100
    // bytes give a step of 13 and k = 0, 13, ... 91.
    if (static_cast<unsigned char>(bytes[k]) >= 0x80) continue;
    require(utf8::decode_lossy(bytes.substr(0, k)) + utf8::decode_lossy(bytes.substr(k)) == text,
            "decoding splits at an ASCII byte");
  }
}

void check_auto_pick_line(const std::string& out, const std::string& err) {
  const Line* expected = nullptr;
  const std::vector<Line> lines = reference_lines(out);
  for (const Line& line : lines) {
    const std::string_view view(out.data() + line.offset, line.length);
    if (reference_contains(view, kHookNeedle) && reference_contains(view, kTagNeedle)) {
      // Points into `lines`, which no longer changes, so the pointer holds until the function
      // returns.
      expected = &line;
      break;
    }
  }

  try {
    const std::string_view found = harness::find_auto_pick_line(out, err);
    // Must come before the next two checks, which dereference `expected`.
    require(expected != nullptr, "a line is returned only when one qualifies");
    // Compares addresses, not text: a copy, or an identical line further down, would not pass.
    require(found.data() == out.data() + expected->offset, "the first qualifying line is returned");
    require(found.size() == expected->length, "the line ends where the line rule says");
    require(found.find('\n') == std::string_view::npos, "a line holds no line feed");
    require(harness::contains(found, kHookNeedle) && harness::contains(found, kTagNeedle),
            "the line holds both needles");
  } catch (const runner::Failure& failure) {
    // Returning and throwing are both checked against the reference, so a missed line is caught as
    // surely as a wrong one.
    require(expected == nullptr, "no failure while a line qualifies");
    require(failure.message() ==
                "expected stdout to contain a hookSpecificOutput line with <kve-live-auto-pick>; "
                "got stdout:\n" +
                    out + "\nstderr:\n" + err,
            "the not-found message quotes both streams unchanged");
  }
}

void check_contains(std::string_view text, std::string_view data) {
  // Needles cut from the input itself, so they occur often enough to matter.
  const std::size_t length = data.size() % 7;
  // Needles are 0 to 6 bytes long and at most 13 are tried. With 20 bytes the length is 6 and the
  // cuts start at 0, 5 and 10. Since they come from the raw bytes while `text` is decoded, a
  // needle with ill-formed bytes may be absent, so both answers get exercised.
  for (std::size_t at = 0; at + length <= data.size() && at < 64; at += 5) {
    const std::string_view needle = data.substr(at, length);
    require(harness::contains(text, needle) == reference_contains(text, needle),
            "contains agrees with a plain search");
  }
  require(harness::contains(text, ""), "an empty needle occurs everywhere");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Capped because the first byte may ask for more than there is: 0x1F asks for 15, and with 3
  // bytes left all 3 become standard error and standard output is empty.
  const std::size_t err_size = std::min<std::size_t>(data[0] % 16, input.size());
  const std::string_view out_bytes = input.substr(0, input.size() - err_size);
  const std::string_view err_bytes = input.substr(input.size() - err_size);

  // Copied into a string because the decoded temporary, and the view into it, end with this
  // statement.
  const std::string out(harness::decode(harness::CapturedBytes(std::string(out_bytes))).view());
  const std::string err(harness::decode(harness::CapturedBytes(std::string(err_bytes))).view());
  check_decoding(out_bytes, out);
  check_decoding(err_bytes, err);
  check_auto_pick_line(out, err);
  check_contains(out, out_bytes);
  return 0;
}
