// Decodes many byte strings in one process, for the differential test against another decoder.
//
// Usage: decode_driver INPUT OUTPUT
// INPUT is a sequence of records, each a 4-byte little-endian length and that many bytes.
// OUTPUT gets, per record: one byte, 1 when utf8::is_valid holds, else 0; then the decoding by
// the string_view overload and the decoding by the owning overload, each as a length-prefixed
// record. Files rather than standard streams keep the bytes untranslated on every platform.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "utf8/utf8.hpp"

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
    std::fputs("usage: decode_driver INPUT OUTPUT\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) {
    std::fputs("decode_driver: cannot read the input file\n", stderr);
    return 2;
  }

  std::string out;
  std::string_view rest = data;
  std::string_view record;
  while (!rest.empty()) {
    if (!read_record(rest, record)) {
      std::fputs("decode_driver: truncated record\n", stderr);
      return 2;
    }
    out += utf8::is_valid(record) ? '\1' : '\0';
    write_record(out, utf8::decode_lossy(record));
    write_record(out, utf8::decode_lossy(std::string(record)));
  }

  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  file.close();
  if (!file) {
    std::fputs("decode_driver: cannot write the output file\n", stderr);
    return 2;
  }
  return 0;
}
