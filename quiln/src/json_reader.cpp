/*
 * Parses JSON by recursive descent in a single pass. Reader keeps the input and one position,
 * pos_, which its methods move forward as they consume bytes; read_value picks a method by the
 * first byte, and arrays and objects call it again for their contents. An error throws Failed with
 * the current position, and parse turns that into a returned ParseError, so callers see no
 * exception for malformed input.
 */
#include "json_reader.hpp"

#include <cstdint>

#include "utf8_text.hpp"

namespace quiln::json {

// Goes on after a match, so that a later duplicate replaces an earlier one: {"a":1,"a":2} gives 2.
// The pointer refers into this value's members and is valid only as long as they are.
const Value* Value::member(std::string_view name) const {
  const Value* found = nullptr;
  for (const Member& m : members) {
    if (m.name == name) found = &m.value;
  }
  return found;
}

// The last duplicate decides even when it is not a string: {"a":"x","a":1} gives nullptr, not "x".
const std::string* Value::string_member(std::string_view name) const {
  const Value* value = member(name);
  return value != nullptr && value->kind == Kind::string ? &value->text : nullptr;
}

std::string ParseError::describe() const { return reason + " at byte " + std::to_string(offset); }

namespace {

struct Failed {
  ParseError error;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Puts six bits in each continuation byte and the rest in a lead byte that tells the length:
// U+20AC becomes E2 82 AC. Surrogates are not checked here; read_unicode_escape keeps them out.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

class Reader {
 public:
  explicit Reader(std::string_view input) : input_(input) {}

  Value document() {
    skip_space();
    Value value = read_value(0);
    skip_space();
    if (pos_ != input_.size()) fail("unexpected data after the document");
    return value;
  }

 private:
  // The reported offset is wherever pos_ stands, so a method that wants to point elsewhere moves
  // pos_ before the call.
  [[noreturn]] void fail(std::string reason) const { throw Failed{{pos_, std::move(reason)}}; }

  bool at_end() const { return pos_ >= input_.size(); }
  // Needs a byte at pos_; callers test at_end first or have already seen one there.
  char peek() const { return input_[pos_]; }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
      ++pos_;
  }

  void expect_word(std::string_view word) {
    if (input_.substr(pos_, word.size()) != word) fail("invalid literal");
    pos_ += word.size();
  }

  // Expects white space to be skipped already. `depth` counts the arrays and objects around this
  // value, 0 for the document itself.
  Value read_value(std::size_t depth) {
    if (at_end()) fail("unexpected end of input");
    Value value;
    switch (peek()) {
      case '{':
        value.kind = Value::Kind::object;
        read_object(value, depth + 1);
        break;
      case '[':
        value.kind = Value::Kind::array;
        read_array(value, depth + 1);
        break;
      case '"':
        value.kind = Value::Kind::string;
        value.text = read_string();
        break;
      case 't':
        expect_word("true");
        value.kind = Value::Kind::boolean;
        value.boolean = true;
        break;
      case 'f':
        expect_word("false");
        value.kind = Value::Kind::boolean;
        break;
      // A new Value already has kind null, so nothing is left to set. In the same way the false
      // case relies on boolean starting out false.
      case 'n': expect_word("null"); break;
      default:
        if (peek() == '-' || is_digit(peek())) {
          value.kind = Value::Kind::number;
          value.text = read_number();
        } else {
          fail("unexpected character");
        }
    }
    return value;
  }

  void enter(std::size_t depth) const {
    // The outermost array or object has depth 1, so 512 nested levels pass and the 513th is
    // refused before its contents are read.
    if (depth > kMaxDepth) fail("nesting too deep");
  }

  void read_object(Value& object, std::size_t depth) {
    enter(depth);
    ++pos_;
    skip_space();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return;
    }
    for (;;) {
      skip_space();
      // After a comma the loop comes back here and insists on a name, so a trailing comma as in
      // {"a":1,} is refused at the brace.
      if (at_end() || peek() != '"') fail("expected a member name");
      Member member;
      member.name = read_string();
      skip_space();
      if (at_end() || peek() != ':') fail("expected ':'");
      ++pos_;
      skip_space();
      member.value = read_value(depth);
      object.members.push_back(std::move(member));
      skip_space();
      if (at_end()) fail("unexpected end of input");
      if (peek() == '}') {
        ++pos_;
        return;
      }
      if (peek() != ',') fail("expected ',' or '}'");
      ++pos_;
    }
  }

  void read_array(Value& array, std::size_t depth) {
    enter(depth);
    ++pos_;
    skip_space();
    if (!at_end() && peek() == ']') {
      ++pos_;
      return;
    }
    for (;;) {
      skip_space();
      // After a comma a value must follow: in [1,] read_value meets the bracket and fails with
      // "unexpected character".
      array.items.push_back(read_value(depth));
      skip_space();
      if (at_end()) fail("unexpected end of input");
      if (peek() == ']') {
        ++pos_;
        return;
      }
      if (peek() != ',') fail("expected ',' or ']'");
      ++pos_;
    }
  }

  std::string read_number() {
    const std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (at_end() || !is_digit(peek())) fail("invalid number");
    // A leading zero ends the integer part. For 01 the number read is 0, and the 1 left over is
    // then refused by whichever method called for the value.
    if (peek() == '0') {
      ++pos_;
    } else {
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (at_end() || !is_digit(peek())) fail("invalid number");
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end() || !is_digit(peek())) fail("invalid number");
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    return std::string(input_.substr(start, pos_ - start));
  }

  std::uint32_t read_hex4() {
    // pos_ is never past the end, so the subtraction cannot wrap around. pos_ moves only after all
    // four digits are read, so an error points at the first of them.
    if (input_.size() - pos_ < 4) fail("invalid \\u escape");
    std::uint32_t unit = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int digit = hex_value(input_[pos_ + i]);
      if (digit < 0) fail("invalid \\u escape");
      unit = unit * 16 + static_cast<std::uint32_t>(digit);
    }
    pos_ += 4;
    return unit;
  }

  // After "\u": one code unit, or a high surrogate followed by an escaped low one.
  std::uint32_t read_unicode_escape() {
    const std::size_t escape_start = pos_ - 2;
    const std::uint32_t unit = read_hex4();
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      pos_ = escape_start;
      fail("unpaired surrogate");
    }
    if (unit < 0xD800 || unit > 0xDBFF) return unit;
    // At the end of the input substr gives an empty view rather than throwing, so a high surrogate
    // in last place also ends up here.
    if (input_.substr(pos_, 2) != "\\u") {
      pos_ = escape_start;
      fail("unpaired surrogate");
    }
    pos_ += 2;
    const std::uint32_t low = read_hex4();
    if (low < 0xDC00 || low > 0xDFFF) {
      pos_ = escape_start;
      fail("unpaired surrogate");
    }
    // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }

  void copy_utf8_sequence(std::string& out) {
    // A length of 0 marks an invalid sequence. Without this check pos_ would stay put and
    // read_string would loop forever.
    const std::size_t length = utf8_sequence_length(input_.substr(pos_));
    if (length == 0) fail("invalid UTF-8");
    out.append(input_.substr(pos_, length));
    pos_ += length;
  }

  // Starts on the opening quote and leaves pos_ after the closing one; used for member names as
  // well as values.
  std::string read_string() {
    ++pos_;
    std::string out;
    for (;;) {
      if (at_end()) fail("unterminated string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) fail("unescaped control character in string");
      if (c >= 0x80) {
        copy_utf8_sequence(out);
        continue;
      }
      ++pos_;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_end()) fail("unterminated string");
      const char escape = peek();
      ++pos_;
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': append_utf8(out, read_unicode_escape()); break;
        // pos_ is already past the character after the backslash; stepping back makes the offset
        // point at it.
        default: --pos_; fail("invalid escape");
      }
    }
  }

  // Only a view: the input must outlive the Reader. The values it builds hold their own copies of
  // the text.
  std::string_view input_;
  std::size_t pos_ = 0;
};

}  // namespace

std::variant<Value, ParseError> parse(std::string_view input) {
  try {
    return Reader(input).document();
  } catch (Failed& failed) {
    return std::move(failed.error);
  }
}

}  // namespace quiln::json
