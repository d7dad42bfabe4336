/*
 * Prepares text for an XML document. xml_text turns arbitrary bytes into UTF-8 without the
 * characters it replaces, while cdata and xml_attribute only deal with markup and line breaks, so
 * raw bytes need xml_text first.
 */
#include "xml_escape.hpp"

#include "utf8/utf8.hpp"

namespace runner::detail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Scans once from left to right and never looks again at what it inserted, so `to` may contain
// `from`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos;
       at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start);
  return out;
}

}  // namespace

std::string xml_text(std::string_view bytes) {
  const std::string decoded = utf8::decode_lossy(bytes);
  std::string out;
  out.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const auto byte = static_cast<unsigned char>(decoded[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
      out += kReplacement;
    } else if (byte == 0xEF && decoded.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < decoded.size() &&
               (decoded[i + 2] == '\xBE' || decoded[i + 2] == '\xBF')) {
      out += kReplacement;
      // U+FFFE and U+FFFF, which XML 1.0 does not allow, take three bytes each; this and the
      // loop's own step pass all three.
      i += 2;
    } else {
      out += decoded[i];
    }
  }
  return out;
}

std::string cdata(std::string_view text) {
  // This has to come first, because the later replacements insert "]]>" themselves and those must
  // stay whole. A "]]>" in the text is split over two sections so that it cannot end one early.
  std::string body = replace_all(text, "]]>", "]]]]><![CDATA[>");
  body = replace_all(body, "<?", "<]]><![CDATA[?");
  // A line break becomes a character reference, which only works outside a section: "a\nb" ends up
  // as <![CDATA[a]]>&#xA;<![CDATA[b]]>.
  body = replace_all(body, "\n", "]]>&#xA;<![CDATA[");
  // Adjacent line breaks leave empty sections between their references; these are dropped.
  body = replace_all(body, "<![CDATA[]]>", "");
  return "<![CDATA[" + body + "]]>";
}

std::string xml_attribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // Written literally, line breaks and tabs in an attribute would be turned into spaces by an
      // XML parser, so they go out as references.
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      case '\t': out += "&#x9;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace runner::detail
