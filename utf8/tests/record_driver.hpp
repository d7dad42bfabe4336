#pragma once
// The frame of the drivers that differential and read-back tests run: many inputs pass through
// one process, in files rather than standard streams so that the bytes stay untranslated on
// every platform.
//
// Usage: NAME INPUT OUTPUT
// INPUT is a sequence of records, each a 4-byte little-endian length and that many bytes. Each
// input record is handed to a transform that appends its answer to OUTPUT, as raw bytes or as
// length-prefixed records (write_record).

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace record_driver {

inline void write_record(std::string& out, std::string_view bytes) {
  const auto length = static_cast<std::uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((length >> (8 * i)) & 0xFF);
  out.append(bytes);
}

inline bool read_record(std::string_view& input, std::string_view& record) {
  if (input.size() < 4) return false;
  std::uint32_t length = 0;
  for (std::size_t i = 4; i > 0; --i)
    length = (length << 8) | static_cast<std::uint8_t>(input[i - 1]);
  input.remove_prefix(4);
  if (input.size() < length) return false;
  record = input.substr(0, length);
  input.remove_prefix(length);
  return true;
}

// The driver's whole main: 0 when every record was answered, 2 with a message otherwise.
template <typename Transform>
int run(int argc, char** argv, const std::string& name, Transform transform) {
  const auto complain = [&name](const char* what) {
    std::fputs((name + ": " + what + "\n").c_str(), stderr);
    return 2;
  };
  if (argc != 3) {
    std::fputs(("usage: " + name + " INPUT OUTPUT\n").c_str(), stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) return complain("cannot read the input file");

  std::string out;
  std::string_view rest = data;
  std::string_view record;
  while (!rest.empty()) {
    if (!read_record(rest, record)) return complain("truncated record");
    transform(record, out);
  }

  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  file.close();
  if (!file) return complain("cannot write the output file");
  return 0;
}

}  // namespace record_driver
