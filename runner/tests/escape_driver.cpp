// Escapes many captured outputs in one process, for the test that reads them back with real JSON
// and XML parsers.
//
// Usage: escape_driver INPUT OUTPUT
// INPUT is a sequence of records, each a 4-byte little-endian length and that many bytes.
// OUTPUT gets three length-prefixed records per input, in the forms the reports write: the JSON
// string body, the JUnit CDATA form and the JUnit attribute value.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "json_escape.hpp"
#include "utf8/utf8.hpp"
#include "xml_escape.hpp"

namespace {

bool read_record(std::string_view& input, std::string_view& record) {
  if (input.size() < 4) return false;
  std::uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<std::uint8_t>(input[i]);
  input.remove_prefix(4);
  if (input.size() < length) return false;
  record = input.substr(0, length);
  input.remove_prefix(length);
  return true;
}

void write_record(std::string& out, std::string_view bytes) {
  const auto length = static_cast<std::uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((length >> (8 * i)) & 0xFF);
  out.append(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: escape_driver INPUT OUTPUT\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) {
    std::fputs("escape_driver: cannot read the input file\n", stderr);
    return 2;
  }

  std::string out;
  std::string_view rest = data;
  std::string_view record;
  while (!rest.empty()) {
    if (!read_record(rest, record)) {
      std::fputs("escape_driver: truncated record\n", stderr);
      return 2;
    }
    write_record(out, runner::detail::json_escaped(utf8::decode_lossy(record)));
    const std::string text = runner::detail::xml_text(record);
    write_record(out, runner::detail::cdata(text));
    write_record(out, runner::detail::xml_attribute(text));
  }

  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  file.close();
  if (!file) {
    std::fputs("escape_driver: cannot write the output file\n", stderr);
    return 2;
  }
  return 0;
}
