#pragma once
// A strict JSON reader (RFC 8259) for the documents quiln takes in: the host's session envelope
// and the live records under the data home. Anything outside the grammar is refused with the
// byte offset where reading stopped, so a malformed input never passes for a valid one.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quiln::json {

struct Member;

struct Value {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  // A string's decoded UTF-8 text, or a number's literal as written (quiln compares, never
  // computes, so a number keeps its exact text).
  std::string text;
  std::vector<Value> items;     // array elements, in order
  std::vector<Member> members;  // object members, in order, duplicates kept

  // The string value of the last member named `name` (as JavaScript hosts read duplicates), or
  // nullptr when there is none or it is not a string.
  const std::string* string_member(std::string_view name) const;
  // The last member named `name`, or nullptr.
  const Value* member(std::string_view name) const;
};

struct Member {
  std::string name;
  Value value;
};

struct ParseError {
  std::size_t offset = 0;  // byte offset in the input where reading stopped
  std::string reason;

  std::string describe() const;  // "<reason> at byte <offset>"
};

// Deeper nesting is refused rather than risking the reader's stack.
inline constexpr std::size_t kMaxDepth = 512;

// Reads exactly one JSON text: optional white space, one value, optional white space, end.
std::variant<Value, ParseError> parse(std::string_view input);

}  // namespace quiln::json
