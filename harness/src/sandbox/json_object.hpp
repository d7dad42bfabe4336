#pragma once
// A compact JSON object that keeps its members in the order they were added.

#include <cstdint>
#include <string>
#include <string_view>

namespace harness::detail {

class JsonObject {
 public:
  JsonObject& add(std::string_view key, std::string_view text);
  JsonObject& add(std::string_view key, std::uint64_t number);
  // "{...}" with no blank between tokens and no line end.
  std::string text() const;

 private:
  void add_key(std::string_view key);
  std::string members_;
};

// `text` as a JSON string: quote, backslash and control characters escaped (\b \f \n \r \t,
// others as \u00xx); everything else, '/', U+007F and non-ASCII included, unchanged.
std::string json_string(std::string_view text);

}  // namespace harness::detail
