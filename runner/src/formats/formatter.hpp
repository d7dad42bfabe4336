#pragma once
// One interface for every report format; each format lives in its own file.
//
// The reporting thread alone calls these, in the order a run or a listing produces them:
//   listing: discovery_start, case_discovered per listed case, discovery_finish;
//   run:     run_start, then per case case_start, at most one case_timeout (a case still running
//            the long-running threshold after its start, kLongRunningAfter in a run; several
//            workers only), case_result; then run_finish.
// References passed in are valid for the duration of the call only, except descriptors, which
// are the run's (or the listing's) selected copies and live until it ends, past run_finish. A
// formatter writes only at these events and propagates OutputError from its sink. Every event
// does nothing unless a format overrides it, so each format says only what it writes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "command_line/run_options.hpp"
#include "formats/outcome.hpp"
#include "platform/output_sink.hpp"

namespace runner::detail {

// How long a case runs before its case_timeout in a run. Tests may shorten the watch; what the
// formats write still names this.
inline constexpr std::chrono::seconds kLongRunningAfter{60};

class Formatter {
 public:
  virtual ~Formatter() = default;

  virtual void discovery_start() {}
  // kind_word is "test" or "benchmark".
  virtual void case_discovered(const CaseDescriptor& /*descriptor*/,
                               std::string_view /*kind_word*/) {}
  virtual void discovery_finish(const DiscoveryCounts& /*counts*/) {}

  virtual void run_start(std::size_t /*count*/, std::optional<std::uint64_t> /*shuffle_seed*/) {}
  virtual void case_start(const CaseDescriptor& /*descriptor*/) {}
  virtual void case_timeout(const CaseDescriptor& /*descriptor*/) {}
  // The tally does not include this result yet; output is the captured bytes, without the
  // "note: ..." a failed_with_message outcome adds to the tally's copy.
  virtual void case_result(const CaseDescriptor& /*descriptor*/, const CaseOutcome& /*outcome*/,
                           std::optional<std::chrono::nanoseconds> /*exec_time*/,
                           std::string_view /*output*/, const RunTally& /*tally*/) {}
  // The summary; the verdict it shows is the tally's (RunTally::succeeded), which the runner
  // alone turns into the exit status.
  virtual void run_finish(const RunTally& /*tally*/) {}
};

// What every format is made with, settled before anything is written.
struct FormatterSettings {
  OutputSink* sink = nullptr;
  bool use_color = false;
  bool to_terminal = false;     // the sink is a terminal (control characters are not sent raw)
  bool multi_threaded = false;  // more than one worker
  bool show_output = false;
  std::optional<TimeLimits> time_limits;
};

// The formatter of a format; the one place that maps a format to its file.
std::unique_ptr<Formatter> make_formatter(Format format, const FormatterSettings& settings);
// One formatter that hands each event to each of `formatters`, in their order (null ones left
// out); a single one is returned as it is.
std::unique_ptr<Formatter> fan_out(std::vector<std::unique_ptr<Formatter>> formatters);

std::unique_ptr<Formatter> make_pretty_formatter(const FormatterSettings& settings);
std::unique_ptr<Formatter> make_terse_formatter(const FormatterSettings& settings);
std::unique_ptr<Formatter> make_json_formatter(const FormatterSettings& settings);
std::unique_ptr<Formatter> make_junit_formatter(const FormatterSettings& settings);
// The JUnit document as XML_OUTPUT_FILE receives it, for CI dashboards: as the format writes it,
// but with each case's measured time whether or not times are reported, and a message on every
// failure element (the first line of a failure's message; "time limit exceeded").
std::unique_ptr<Formatter> make_junit_copy_formatter(const FormatterSettings& settings);

}  // namespace runner::detail
