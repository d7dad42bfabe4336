// The JSON and XML escapers on arbitrary captured output, each read back by a strict reader.
//
// The readers follow the formats' own grammars (RFC 8259 strings; XML 1.0 character data, CDATA
// sections, character references and attribute values), so whatever they accept a real parser
// accepts, and they give the text a real parser would.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "formats/xml_escape.hpp"
#include "text/escape.hpp"
#include "utf8/utf8.hpp"

namespace {

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point starting at `at` in valid UTF-8; advances `at` past it.
std::uint32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  std::uint32_t cp = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
  for (std::size_t i = 1; i < length; ++i)
    cp = (cp << 6) | (static_cast<std::uint8_t>(text[at + i]) & 0x3F);
  at += length;
  return cp;
}

std::optional<std::uint32_t> hex_value(std::string_view digits) {
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    value <<= 4;
    if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
    else return std::nullopt;
  }
  return value;
}

// The body of a JSON string (between its quotes), read as RFC 8259 reads it.
std::optional<std::string> read_json_string(std::string_view body) {
  if (!utf8::is_valid(body)) return std::nullopt;
  std::string out;
  for (std::size_t at = 0; at < body.size();) {
    const char c = body[at++];
    if (c == '"' || static_cast<std::uint8_t>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (at == body.size()) return std::nullopt;
    const char kind = body[at++];
    switch (kind) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        const auto unit = at + 4 <= body.size() ? hex_value(body.substr(at, 4)) : std::nullopt;
        if (!unit) return std::nullopt;
        at += 4;
        std::uint32_t cp = *unit;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (body.substr(at, 2) != "\\u" || at + 6 > body.size()) return std::nullopt;
          const auto low = hex_value(body.substr(at + 2, 4));
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
          at += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_code_point(out, cp);
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

bool is_xml_char(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// What an XML document can carry of a text: characters XML 1.0 forbids become U+FFFD.
std::string xml_representable(std::string_view decoded) {
  std::string out;
  for (std::size_t at = 0; at < decoded.size();) {
    const std::uint32_t cp = next_code_point(decoded, at);
    append_code_point(out, is_xml_char(cp) ? cp : 0xFFFD);
  }
  return out;
}

bool all_xml_chars(std::string_view text) {
  if (!utf8::is_valid(text)) return false;
  for (std::size_t at = 0; at < text.size();) {
    if (!is_xml_char(next_code_point(text, at))) return false;
  }
  return true;
}

// An XML processor's end-of-line handling: CR LF and a lone CR both become LF.
std::string normalize_line_ends(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\r') {
      out += text[at];
      continue;
    }
    out += '\n';
    if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
  }
  return out;
}

// A character reference or one of the predefined entities at `at` (just past the '&').
std::optional<std::uint32_t> read_reference(std::string_view text, std::size_t& at) {
  const std::size_t semicolon = text.find(';', at);
  if (semicolon == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(at, semicolon - at);
  at = semicolon + 1;
  if (name == "amp") return '&';
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  std::optional<std::uint32_t> cp;
  if (name.starts_with("#x")) {
    cp = hex_value(name.substr(2));
  } else if (name.starts_with("#") && name.size() > 1 && name.size() <= 8) {
    std::uint32_t value = 0;
    for (const char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    cp = value;
  }
  if (!cp || !is_xml_char(*cp)) return std::nullopt;
  return cp;
}

// Element content made only of CDATA sections and character references, as a parser reads it.
std::optional<std::string> read_cdata_content(std::string_view content) {
  constexpr std::string_view kOpen = "<![CDATA[";
  constexpr std::string_view kClose = "]]>";
  std::string out;
  for (std::size_t at = 0; at < content.size();) {
    if (content.substr(at).starts_with(kOpen)) {
      const std::size_t close = content.find(kClose, at + kOpen.size());
      if (close == std::string_view::npos) return std::nullopt;
      out += normalize_line_ends(content.substr(at + kOpen.size(), close - at - kOpen.size()));
      at = close + kClose.size();
    } else if (content[at] == '&') {
      ++at;
      const auto cp = read_reference(content, at);
      if (!cp) return std::nullopt;
      append_code_point(out, *cp);
    } else {
      return std::nullopt;  // character data outside a section is not what the form writes
    }
  }
  return out;
}

// A double-quoted attribute value, as a parser reads it; raw white space other than blanks would
// be normalised to a blank, so it counts as unreadable.
std::optional<std::string> read_attribute_value(std::string_view value) {
  std::string out;
  for (std::size_t at = 0; at < value.size();) {
    const char c = value[at];
    if (c == '<' || c == '"' || c == '\t' || c == '\n' || c == '\r') return std::nullopt;
    if (c != '&') {
      out += c;
      ++at;
      continue;
    }
    ++at;
    const auto cp = read_reference(value, at);
    if (!cp) return std::nullopt;
    append_code_point(out, *cp);
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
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

// The CDATA form written out step by step; where the text holds no "<![CDATA[" of its own the
// escaper must give these very bytes.
std::string literal_cdata_form(std::string_view text) {
  std::string body = replace_all(text, "]]>", "]]]]><![CDATA[>");
  body = replace_all(body, "<?", "<]]><![CDATA[?");
  body = replace_all(body, "\n", "]]>&#xA;<![CDATA[");
  body = replace_all(body, "<![CDATA[]]>", "");
  return "<![CDATA[" + body + "]]>";
}

void check_json(std::string_view bytes, const std::string& decoded) {
  const std::string escaped = text::json_escaped(decoded, text::JsonDelete::escape);
  for (const char c : escaped) {
    const auto byte = static_cast<std::uint8_t>(c);
    require(byte >= 0x20 && byte != 0x7F, "no control byte is written raw");
  }
  const auto read = read_json_string(escaped);
  require(read.has_value(), "the escaped text is a JSON string body");
  require(*read == decoded, "the JSON string reads back as the decoded text");

  const std::string raw = text::json_escaped(bytes, text::JsonDelete::escape);
  require(utf8::is_valid(raw) == utf8::is_valid(bytes), "escaping keeps UTF-8 validity");
  std::string appended = "{ \"stdout\": \"";
  text::append_json_escaped(appended, decoded, text::JsonDelete::escape);
  require(appended == "{ \"stdout\": \"" + escaped, "appending keeps what stood before");
}

void check_xml(std::string_view bytes, const std::string& decoded) {
  const std::string text = runner::detail::xml_text(bytes);
  require(all_xml_chars(text), "xml_text gives only characters XML can hold");
  require(text == xml_representable(decoded), "xml_text replaces exactly what XML cannot hold");
  require(runner::detail::xml_text(text) == text, "xml_text is idempotent");

  const std::string section = runner::detail::cdata(text);
  require(section.find('\n') == std::string::npos, "the CDATA form stays on one line");
  require(section.find("<?") == std::string::npos,
          "the CDATA form never opens a processing instruction");
  if (text.find("<![CDATA[") == std::string::npos) {
    require(section == literal_cdata_form(text), "the CDATA form has its fixed bytes");
  }
  const auto content = read_cdata_content(section);
  require(content.has_value(), "the CDATA form is well-formed element content");
  // Carriage returns stay raw in the sections while line feeds leave them as references, so a
  // parser's line-end handling turns each carriage return, also one before a line feed, into a
  // line feed of its own: XML cannot give them back.
  require(*content == replace_all(text, "\r", "\n"), "the CDATA form reads back as the text");

  const std::string attribute = runner::detail::xml_attribute(text);
  const auto value = read_attribute_value(attribute);
  require(value.has_value(), "the attribute form is a well-formed attribute value");
  require(*value == text, "the attribute form reads back as the text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string decoded = utf8::decode_lossy(bytes);
  check_json(bytes, decoded);
  check_xml(bytes, decoded);
  return 0;
}
