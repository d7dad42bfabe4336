// JSON lines: one complete object per event, each written with one sink call so that a reader
// never sees half a line.

#include <memory>
#include <string>
#include <utility>

#include "formats/duration_text.hpp"
#include "formats/formatter.hpp"
#include "text/escape.hpp"
#include "utf8/utf8.hpp"

namespace runner::detail {
namespace {

// Names come from the case table; texts that a run produces may hold any bytes, and only valid
// UTF-8 keeps a line readable as JSON.
void append_quoted(std::string& line, std::string_view text) {
  line += '"';
  // Decoding comes before escaping, so the escaper works on repaired text. The surrounding quotes
  // are added here, and callers append only the key and the colon.
  text::append_json_escaped(line, utf8::decode_lossy(text), text::JsonDelete::escape);
  line += '"';
}

// The three failure kinds share one word; case_result tells them apart through the extra "message"
// or "reason" field. The switch has no default, so a compiler can warn when a new kind is not
// listed; at run time such a kind would read as "failed".
std::string_view event_word(CaseOutcome::Kind kind) {
  switch (kind) {
    case CaseOutcome::Kind::ok: return "ok";
    case CaseOutcome::Kind::ignored: return "ignored";
    case CaseOutcome::Kind::failed:
    case CaseOutcome::Kind::failed_with_message:
    case CaseOutcome::Kind::time_limit_failed: break;
  }
  return "failed";
}

class JsonFormatter final : public Formatter {
 public:
  // The sink is dereferenced here and kept as a reference, so settings.sink must not be null and
  // must outlive the formatter. The settings themselves are not kept.
  explicit JsonFormatter(const FormatterSettings& settings)
      : sink_(*settings.sink), show_output_(settings.show_output) {}

  void discovery_start() override {
    write_line("{ \"type\": \"suite\", \"event\": \"discovery\" }");
  }

  void case_discovered(const CaseDescriptor& descriptor, std::string_view kind_word) override {
    std::string line = "{ \"type\": ";
    append_quoted(line, kind_word);
    line += ", \"event\": \"discovered\", \"name\": ";
    append_quoted(line, descriptor.name);
    line += ", \"ignore\": ";
    line += descriptor.ignore ? "true" : "false";
    line += ", \"ignore_message\": ";
    // The key is present for each listed case, with an empty string when there is no message. The
    // result line differs: there the key is left out.
    append_quoted(line, descriptor.ignore_message.value_or(""));
    line += ", \"source_path\": ";
    append_quoted(line, descriptor.source_path);
    line += ", \"start_line\": " + std::to_string(descriptor.start_line);
    line += ", \"start_col\": " + std::to_string(descriptor.start_col);
    line += ", \"end_line\": " + std::to_string(descriptor.end_line);
    line += ", \"end_col\": " + std::to_string(descriptor.end_col);
    line += " }";
    write_line(std::move(line));
  }

  void discovery_finish(const DiscoveryCounts& counts) override {
    // The total is tests plus benchmarks. Ignored cases are listed cases already, so they are not
    // added again: 3 tests and 1 benchmark with 2 ignored give a total of 4.
    write_line("{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": " +
               std::to_string(counts.tests) +
               ", \"benchmarks\": " + std::to_string(counts.benchmarks) +
               ", \"total\": " + std::to_string(counts.tests + counts.benchmarks) +
               ", \"ignored\": " + std::to_string(counts.ignored) + " }");
  }

  void run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override {
    std::string line = "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": ";
    line += std::to_string(count);
    // Without shuffling the key is absent rather than null or zero, so a seed of 0 stays
    // distinguishable from no seed.
    if (shuffle_seed) line += ", \"shuffle_seed\": " + std::to_string(*shuffle_seed);
    line += " }";
    write_line(std::move(line));
  }

  void case_start(const CaseDescriptor& descriptor) override {
    write_case_event(descriptor, "started");
  }

  void case_timeout(const CaseDescriptor& descriptor) override {
    write_case_event(descriptor, "timeout");
  }

  // Builds the object in a fixed key order: type, name, event, then the optional exec_time,
  // stdout, and message or reason. Each optional part brings its own leading comma, so leaving one
  // out keeps the line valid JSON.
  void case_result(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                   std::optional<std::chrono::nanoseconds> exec_time, std::string_view output,
                   const RunTally& /*tally*/) override {
    std::string line = "{ \"type\": \"test\", \"name\": ";
    append_quoted(line, descriptor.name);
    line += ", \"event\": \"";
    line += event_word(outcome.kind);
    line += '"';
    // Written as a bare JSON number, which works because seconds_text gives a plain decimal: 1500
    // ms becomes 1.5.
    if (exec_time) line += ", \"exec_time\": " + seconds_text(*exec_time);
    // A passing case shows its output only when asked to; any other outcome shows whatever was
    // captured. Empty output leaves the key out.
    if (!output.empty() && (outcome.kind != CaseOutcome::Kind::ok || show_output_)) {
      line += ", \"stdout\": ";
      append_quoted(line, output);
    }
    // At most one branch applies. A plain failure gets no extra field here, even when the outcome
    // carries a failure_line, and an ignored case gets a message only if its descriptor has one.
    if (outcome.kind == CaseOutcome::Kind::failed_with_message) {
      line += ", \"message\": ";
      append_quoted(line, outcome.message);
    } else if (outcome.kind == CaseOutcome::Kind::time_limit_failed) {
      line += ", \"reason\": \"time limit exceeded\"";
    } else if (outcome.kind == CaseOutcome::Kind::ignored && descriptor.ignore_message) {
      line += ", \"message\": ";
      append_quoted(line, *descriptor.ignore_message);
    }
    line += " }";
    write_line(std::move(line));
  }

  void run_finish(const RunTally& tally) override {
    std::string line = "{ \"type\": \"suite\", \"event\": \"";
    line += tally.succeeded() ? "ok" : "failed";
    line += "\", \"passed\": " + std::to_string(tally.passed);
    line += ", \"failed\": " + std::to_string(tally.failed);
    line += ", \"ignored\": " + std::to_string(tally.ignored);
    // A constant: RunTally keeps no such count, but the key is still written on each closing line.
    line += ", \"measured\": 0";
    line += ", \"filtered_out\": " + std::to_string(tally.filtered_out);
    // Unlike the per-case time, the time of the whole run is written whether or not times are
    // reported. It relies on elapsed being set before run_finish.
    line += ", \"exec_time\": " + seconds_text(tally.elapsed);
    line += " }";
    write_line(std::move(line));
  }

 private:
  // Shared by the start and timeout events. The event comes before the name here, while
  // case_result puts the name first, so readers should go by key and not by position. The event
  // word is appended unescaped and must be plain text.
  void write_case_event(const CaseDescriptor& descriptor, std::string_view event) {
    std::string line = "{ \"type\": \"test\", \"event\": \"";
    line += event;
    line += "\", \"name\": ";
    append_quoted(line, descriptor.name);
    line += " }";
    write_line(std::move(line));
  }

  // Takes the line by value so that callers can move theirs in and the newline is added without a
  // second copy. Text newlines are escaped by then, so this one alone ends the record.
  void write_line(std::string line) {
    line += '\n';
    sink_.write(line);
  }

  OutputSink& sink_;
  bool show_output_;
};

}  // namespace

std::unique_ptr<Formatter> make_json_formatter(const FormatterSettings& settings) {
  return std::make_unique<JsonFormatter>(settings);
}

}  // namespace runner::detail
