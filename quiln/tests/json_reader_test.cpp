/*
 * Pins down the JSON parser from outside: which texts it takes, which it refuses, what values it
 * yields and how its errors read. Two parameterised suites feed tables of labelled texts to parse
 * and look only at which alternative of the returned variant comes back. The plain tests after
 * them look inside that variant, at decoded strings, member lookup and the byte offsets in error
 * descriptions.
 */
#include "json_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace quiln::json {
namespace {

// The label becomes the last part of the test's name, so it must be unique within its suite and
// hold only letters, digits and underscores. The text is a std::string so that a row can carry a
// NUL byte.
struct Document {
  const char* label;
  std::string text;
};

class Accepts : public testing::TestWithParam<Document> {};
class Refuses : public testing::TestWithParam<Document> {};

TEST_P(Accepts, Document) {
  const auto result = parse(GetParam().text);
  // The pointer is null when parse gave a value; otherwise it points into result, and the
  // description is printed with the failure.
  const auto* error = std::get_if<ParseError>(&result);
  EXPECT_EQ(error, nullptr) << (error ? error->describe() : "");
}

TEST_P(Refuses, Document) {
  EXPECT_TRUE(std::holds_alternative<ParseError>(parse(GetParam().text)));
}

std::string label(const testing::TestParamInfo<Document>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(
    Json, Accepts,
    testing::Values(
        Document{"envelope",
                 R"({"source":"startup","session_id":"00000000-0000-4000-8000-000000000000"})"},
        Document{"empty_object", "{}"}, Document{"empty_array", "[]"},
        Document{"scalars_at_top", "\"text\""}, Document{"top_true", "true"},
        Document{"top_false", "false"}, Document{"top_null", "null"}, Document{"top_number", "0"},
        Document{"all_white_space", " \t\r\n{ \t\r\n\"a\" \t\r\n: \t\r\n[ 1 , 2 ] \t\r\n} \t\r\n"},
        Document{
            "numbers",
            "[0,-0,1,-1,10,0.5,-0.25,1e5,1E5,1e+5,1e-5,12.5e-3,123456789012345678901234567890]"},
        Document{"escapes", R"(["\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00\u0000"])"},
        Document{"raw_utf8", "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"]"},
        Document{"nested", R"({"a":{"b":[{"c":[null,true,false]}]}})"},
        Document{"duplicate_members", R"({"a":1,"a":2})"},
        Document{"deep_at_limit", std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']')}),
    label);

// Several rows sit one step past an accepted one: kMaxDepth + 1 arrays, or f4 90 80 80, which
// would be U+110000. The bytes c0 af and e0 80 af are overlong spellings of a slash, and ed a0 80
// encodes the surrogate U+D800. The NUL row passes its length of 3, since a plain literal would
// end at the NUL and leave the valid document {}.
INSTANTIATE_TEST_SUITE_P(
    Json, Refuses,
    testing::Values(
        Document{"empty", ""}, Document{"only_space", " \n"}, Document{"trailing_garbage", "{} x"},
        Document{"two_documents", "{}{}"}, Document{"trailing_comma_object", R"({"a":1,})"},
        Document{"trailing_comma_array", "[1,]"}, Document{"missing_colon", R"({"a" 1})"},
        Document{"unquoted_name", "{a:1}"}, Document{"single_quotes", "{'a':1}"},
        Document{"unclosed_object", R"({"a":1)"}, Document{"unclosed_array", "[1"},
        Document{"unclosed_string", "\"abc"}, Document{"leading_zero", "[01]"},
        Document{"plus_sign", "[+1]"}, Document{"bare_fraction", "[.5]"},
        Document{"empty_fraction", "[1.]"}, Document{"empty_exponent", "[1e]"},
        Document{"signed_empty_exponent", "[1e+]"}, Document{"minus_alone", "[-]"},
        Document{"hex_number", "[0x10]"}, Document{"nan", "[NaN]"},
        Document{"infinity", "[Infinity]"}, Document{"capital_true", "True"},
        Document{"truncated_literal", "nul"}, Document{"literal_with_tail", "truex"},
        Document{"raw_control_character", "[\"a\tb\"]"}, Document{"raw_newline", "[\"a\nb\"]"},
        Document{"unknown_escape", R"(["\a"])"}, Document{"short_unicode_escape", R"(["\u12"])"},
        Document{"bad_hex_digit", R"(["\u12g4"])"},
        Document{"lone_high_surrogate", R"(["\ud83d"])"},
        Document{"high_surrogate_then_text", R"(["\ud83dx"])"},
        Document{"high_surrogate_then_high", R"(["\ud83d\ud83d"])"},
        Document{"lone_low_surrogate", R"(["\ude00"])"},
        Document{"invalid_utf8_byte", "[\"\xff\"]"}, Document{"truncated_utf8", "[\"\xe2\x82\"]"},
        Document{"overlong_utf8", "[\"\xc0\xaf\"]"},
        Document{"overlong_three_bytes", "[\"\xe0\x80\xaf\"]"},
        Document{"encoded_surrogate", "[\"\xed\xa0\x80\"]"},
        Document{"beyond_unicode", "[\"\xf4\x90\x80\x80\"]"},
        Document{"continuation_alone", "[\"\x80\"]"}, Document{"byte_order_mark", "\xef\xbb\xbf{}"},
        Document{"non_json_white_space", "\f{}"}, Document{"comment", "{} // note"},
        Document{"nul_after_document", std::string("{}\0", 3)},
        Document{"too_deep", std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']')}),
    label);

// The surrogate pair must merge into one code point: 0x10000 + (0x3d << 10) + 0x200 is U+1F600,
// expected as the four bytes f0 9f 98 80, not as two three-byte sequences.
TEST(JsonValues, StringsAreDecoded) {
  const auto result = parse(R"("a\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00")");
  ASSERT_TRUE(std::holds_alternative<Value>(result));
  EXPECT_EQ(std::get<Value>(result).text, "a\"\\/\b\f\n\r\tA\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
}

TEST(JsonValues, EscapedNulIsKept) {
  const auto result = parse(R"("a\u0000b")");
  ASSERT_TRUE(std::holds_alternative<Value>(result));
  // The explicit length keeps the NUL and the b in the expected string.
  EXPECT_EQ(std::get<Value>(result).text, std::string("a\0b", 3));
}

TEST(JsonValues, ObjectKeepsMembersInOrderAndReadsTheLastDuplicate) {
  const auto result = parse(R"({"b":"1","a":[true,null],"b":"2","n":-1.5e3})");
  ASSERT_TRUE(std::holds_alternative<Value>(result));
  const Value& object = std::get<Value>(result);
  ASSERT_EQ(object.kind, Value::Kind::object);
  // Fatal on a mismatch, because the indexing below would run past the end. Both members named b
  // count towards the four.
  ASSERT_EQ(object.members.size(), 4u);
  EXPECT_EQ(object.members[0].name, "b");
  EXPECT_EQ(object.members[1].name, "a");
  // A number keeps its spelling from the document, so -1.5e3 is not rewritten as -1500.
  EXPECT_EQ(object.members[3].value.text, "-1.5e3");
  ASSERT_NE(object.string_member("b"), nullptr);
  EXPECT_EQ(*object.string_member("b"), "2");
  EXPECT_EQ(object.string_member("a"), nullptr);  // not a string
  EXPECT_EQ(object.string_member("missing"), nullptr);
  const Value* array = object.member("a");
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->items.size(), 2u);
  EXPECT_EQ(array->items[0].kind, Value::Kind::boolean);
  EXPECT_TRUE(array->items[0].boolean);
  EXPECT_EQ(array->items[1].kind, Value::Kind::null);
}

// Offsets count bytes from 0. In {"a":1,} the closing brace is byte 7, where a name was due after
// the comma. For an unpaired surrogate the offset is that of the escape's backslash, byte 2, not
// of the place where its partner is missing.
TEST(JsonErrors, NameWhereReadingStopped) {
  struct Case {
    std::string text;
    std::string description;
  };
  const Case cases[] = {
      {"{} x", "unexpected data after the document at byte 3"},
      {R"({"a":1,})", "expected a member name at byte 7"},
      {"[\"\xff\"]", "invalid UTF-8 at byte 2"},
      {R"(["\ud83d"])", "unpaired surrogate at byte 2"},
      {"", "unexpected end of input at byte 0"},
      {"[\"a\nb\"]", "unescaped control character in string at byte 3"},
  };
  for (const Case& c : cases) {
    const auto result = parse(c.text);
    ASSERT_TRUE(std::holds_alternative<ParseError>(result)) << c.text;
    EXPECT_EQ(std::get<ParseError>(result).describe(), c.description) << c.text;
  }
}

}  // namespace
}  // namespace quiln::json
