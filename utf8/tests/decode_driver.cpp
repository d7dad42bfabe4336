// Decodes many byte strings in one process, for the differential test against another decoder.
//
// Usage: decode_driver INPUT OUTPUT (records as record_driver.hpp describes)
// OUTPUT gets, per record: one byte, 1 when utf8::is_valid holds, else 0; then the decoding by
// the string_view overload and the decoding by the owning overload, each as a length-prefixed
// record.

#include <string>
#include <string_view>

#include "record_driver.hpp"
#include "utf8/utf8.hpp"

int main(int argc, char** argv) {
  return record_driver::run(
      argc, argv, "decode_driver", [](std::string_view record, std::string& out) {
        out += utf8::is_valid(record) ? '\1' : '\0';
        record_driver::write_record(out, utf8::decode_lossy(record));
        record_driver::write_record(out, utf8::decode_lossy(std::string(record)));
      });
}
