#include "formats/xml_escape.hpp"

#include "utf8/utf8.hpp"

namespace runner::detail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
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
      i += 2;
    } else {
      out += decoded[i];
    }
  }
  return out;
}

// Line feeds are written as character references between CDATA sections. Only the empty
// sections this escaping creates itself (between two line feeds) are dropped; searching the
// whole text for empty sections instead would also eat a "<![CDATA[" the output itself holds.
std::string cdata(std::string_view text) {
  constexpr std::string_view kOpen = "<![CDATA[";
  std::string out(kOpen);
  out.reserve(text.size() + 32);
  bool empty_after_reference = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("]]>")) {
      out += "]]]]><![CDATA[>";
      at += 3;
    } else if (rest.starts_with("<?")) {
      out += "<]]><![CDATA[?";
      at += 2;
    } else if (rest.front() == '\n') {
      if (empty_after_reference) {
        out.resize(out.size() - kOpen.size());
        out += "&#xA;<![CDATA[";
      } else {
        out += "]]>&#xA;<![CDATA[";
      }
      empty_after_reference = true;
      ++at;
      continue;
    } else {
      out += rest.front();
      ++at;
    }
    empty_after_reference = false;
  }
  out += "]]>";
  return out;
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
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      case '\t': out += "&#x9;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace runner::detail
