// The one place that maps a format to the file that writes it.

#include <memory>

#include "formats/formatter.hpp"

namespace runner::detail {

std::unique_ptr<Formatter> make_formatter(Format format, const FormatterSettings& settings) {
  switch (format) {
    case Format::terse: return make_terse_formatter(settings);
    case Format::json: return make_json_formatter(settings);
    case Format::junit: return make_junit_formatter(settings);
    case Format::pretty: break;
  }
  return make_pretty_formatter(settings);
}

}  // namespace runner::detail
