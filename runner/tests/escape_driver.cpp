// Escapes many captured outputs in one process, for the test that reads them back with real JSON
// and XML parsers.
//
// Usage: escape_driver INPUT OUTPUT (records as record_driver.hpp describes)
// OUTPUT gets three length-prefixed records per input, in the forms the reports write: the JSON
// string body, the JUnit CDATA form and the JUnit attribute value.

#include <string>
#include <string_view>

#include "formats/xml_escape.hpp"
#include "record_driver.hpp"
#include "text/escape.hpp"
#include "utf8/utf8.hpp"

int main(int argc, char** argv) {
  return record_driver::run(
      argc, argv, "escape_driver", [](std::string_view record, std::string& out) {
        record_driver::write_record(
            out, text::json_escaped(utf8::decode_lossy(record), text::JsonDelete::escape));
        const std::string text = runner::detail::xml_text(record);
        record_driver::write_record(out, runner::detail::cdata(text));
        record_driver::write_record(out, runner::detail::xml_attribute(text));
      });
}
