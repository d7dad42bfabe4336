/*
 * Pins the exact output of cdata, xml_attribute and xml_text. Each test walks a table of inputs
 * and compares whole strings, so a change in a single byte shows, and a mismatch prints the input
 * that caused it.
 */
#include "formats/xml_escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace runner::detail {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

// "]]>" would end a section early, so it is cut after the brackets: "x]]>y" becomes one section
// ending in "x]]" and another starting with ">y". A line feed stands between sections as &#xA;,
// and the first and last sections stay even when empty, as "line\n" shows.
TEST(Cdata, SplitsSectionsAsTheDocumentNeeds) {
  const TextCase cases[] = {
      {"plain", "<![CDATA[plain]]>"},
      {"line\n", "<![CDATA[line]]>&#xA;<![CDATA[]]>"},
      {"\nline", "<![CDATA[]]>&#xA;<![CDATA[line]]>"},
      {"a\nb", "<![CDATA[a]]>&#xA;<![CDATA[b]]>"},
      // Empty sections between consecutive line feeds are dropped.
      {"a\n\n\nb", "<![CDATA[a]]>&#xA;&#xA;&#xA;<![CDATA[b]]>"},
      {"x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
      {"<?xml?>", "<![CDATA[<]]><![CDATA[?xml?>]]>"},
      {"]]>", "<![CDATA[]]]]><![CDATA[>]]>"},
      {"<![CDATA[]]>", "<![CDATA[<![CDATA[]]]]><![CDATA[>]]>"},
      // An opening the output holds itself, before a line feed, is output and stays.
      {"<![CDATA[\n", "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[]]>"},
      {"x<![CDATA[\n\ny", "<![CDATA[x<![CDATA[]]>&#xA;&#xA;<![CDATA[y]]>"},
      {"tab\tand\rcr & <b>", "<![CDATA[tab\tand\rcr & <b>]]>"},
      {"\nthread 'x' panicked at tests/a.cpp:1:2:\nboom\n",
       "<![CDATA[]]>&#xA;<![CDATA[thread 'x' panicked at tests/a.cpp:1:2:]]>&#xA;<![CDATA[boom]]>"
       "&#xA;<![CDATA[]]>"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(cdata(input), expected) << input;
  }
}

// An XML parser turns raw tabs and line breaks in an attribute into spaces, so they must be
// written as references. The apostrophe stays bare, which suits only a value in double quotes. An
// ampersand is escaped even where it already starts an entity, so "&amp;" reads back as typed.
TEST(XmlAttribute, EscapesMarkupAndKeepsOneLine) {
  const TextCase cases[] = {
      {"plain", "plain"},
      {"a & b < c > d \"e\" 'f'", "a &amp; b &lt; c &gt; d &quot;e&quot; 'f'"},
      {"line\nnext\r\ttab", "line&#xA;next&#xD;&#x9;tab"},
      {"&amp;", "&amp;amp;"},
      {"panic did not contain expected string\n      panic message: \"boom\"\n expected substring: "
       "\"bang\"",
       "panic did not contain expected string&#xA;      panic message: &quot;boom&quot;&#xA; "
       "expected substring: &quot;bang&quot;"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(xml_attribute(input), expected) << input;
  }
}

TEST(XmlText, ReplacesWhatXmlCannotCarry) {
  const std::string replacement = "\xEF\xBF\xBD";
  // The explicit length 3 keeps the text after the NUL byte. The cut sequence E2 9C yields one
  // replacement for its two bytes, not two.
  const TextCase cases[] = {
      {"plain \t\n\r text", "plain \t\n\r text"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\x1b[31mred\x1b[0m", replacement + "[31mred" + replacement + "[0m"},
      {std::string("a\0b", 3), "a" + replacement + "b"},
      {"\x01\x08\x0b\x0c\x1f", replacement + replacement + replacement + replacement + replacement},
      {"\x7f", "\x7f"},
      {"bad \xFF byte", "bad " + replacement + " byte"},
      {"cut \xE2\x9C", "cut " + replacement},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", replacement + replacement},
      {"\xEF\xBF\xBD kept", "\xEF\xBF\xBD kept"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(xml_text(input), expected) << input;
  }
}

}  // namespace
}  // namespace runner::detail
