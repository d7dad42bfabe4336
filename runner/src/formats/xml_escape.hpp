#pragma once
// Text placed into the one-line JUnit document.

#include <string>
#include <string_view>

namespace runner::detail {

// Captured bytes as XML character data: ill-formed UTF-8 and characters that XML 1.0 forbids
// outright (control characters other than tab, line feed and carriage return; U+FFFE, U+FFFF)
// become U+FFFD. No escaping or character reference could carry them, and a single one would
// make the whole document unreadable to its consumers.
std::string xml_text(std::string_view bytes);

// Text as CDATA that keeps the document on one line: "]]>" and "<?" are split across sections
// and each line feed leaves the section as the reference &#xA;. `text` comes from xml_text.
std::string cdata(std::string_view text);

// Text as an attribute value that keeps the document well-formed and on one line: & < > " and
// line feed, carriage return and tab become references. `text` comes from xml_text.
std::string xml_attribute(std::string_view text);

}  // namespace runner::detail
