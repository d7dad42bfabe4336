// JUnit XML: the declaration when the run starts, the whole document on one line when it ends.
// Results are kept until then, so a run cut short (fail-fast) still closes its document. The
// copy written to XML_OUTPUT_FILE is read by CI dashboards, so it also carries what they show:
// each case's measured time and a message on each failure.

#include <memory>
#include <string>
#include <vector>

#include "formats/duration_text.hpp"
#include "formats/formatter.hpp"
#include "formats/xml_escape.hpp"

namespace runner::detail {
namespace {

struct ClassAndName {
  std::string_view class_name;
  std::string_view name;
};

ClassAndName class_and_name(const CaseDescriptor& descriptor) {
  const std::string_view full = descriptor.name;
  switch (descriptor.case_kind) {
    case CaseKind::unit: {
      const auto last = full.rfind("::");
      if (last == std::string_view::npos) return {"crate", full};
      return {full.substr(0, last), full.substr(last + 2)};
    }
    case CaseKind::documentation: {
      // A documentation case is named "<file> - <item>"; a name without the separator keeps
      // itself on both sides rather than losing either.
      const auto separator = full.find(" - ");
      if (separator == std::string_view::npos) return {full, full};
      return {full.substr(0, separator), full.substr(separator + 3)};
    }
    case CaseKind::integration: return {"integration", full};
    case CaseKind::unclassified: break;
  }
  return {"unknown", full};
}

struct CollectedResult {
  const CaseDescriptor* descriptor;
  CaseOutcome outcome;
  std::chrono::nanoseconds duration;
  std::string output;
};

// What the document holds beyond the report on standard output.
enum class Detail {
  as_reported,     // times only when reported, failure messages only for expected failures
  for_dashboards,  // every measured time; every failure with a message
};

// A listing in this format uses the pretty lines; the runner does not route it here.
class JunitFormatter final : public Formatter {
 public:
  JunitFormatter(const FormatterSettings& settings, Detail detail)
      : sink_(*settings.sink), show_output_(settings.show_output), detail_(detail) {}

  void run_start(std::size_t, std::optional<std::uint64_t>) override {
    sink_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  }

  void case_result(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                   std::optional<std::chrono::nanoseconds> exec_time, std::string_view output,
                   const RunTally& /*tally*/) override {
    const auto duration = detail_ == Detail::for_dashboards
                              ? outcome.ran_for
                              : exec_time.value_or(std::chrono::nanoseconds::zero());
    results_.push_back(CollectedResult{&descriptor, outcome, duration, std::string(output)});
  }

  void run_finish(const RunTally& tally) override {
    std::string document = "<testsuites>";
    document += "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"" +
                std::to_string(tally.failed) + "\" tests=\"" + std::to_string(tally.total) +
                "\" skipped=\"" + std::to_string(tally.ignored) + "\" >";
    for (const CollectedResult& result : results_) append_case(document, result);
    document += "<system-out/><system-err/></testsuite></testsuites>\n";
    sink_.write(document);
  }

 private:
  void append_case(std::string& document, const CollectedResult& result) const {
    const ClassAndName names = class_and_name(*result.descriptor);
    const std::string time = seconds_text(result.duration);
    auto open_testcase = [&] {
      document += "<testcase classname=\"";
      document += xml_attribute(xml_text(names.class_name));
      document += "\" name=\"";
      document += xml_attribute(xml_text(names.name));
      document += "\" time=\"";
      document += time;
      document += '"';
    };
    auto append_failure = [&](std::string_view type, std::string_view message) {
      document += "<failure message=\"";
      document += xml_attribute(xml_text(message));
      document += "\" type=\"";
      document += type;
      document += "\"/>";
    };
    auto append_output = [&] {
      document += "<system-out>";
      document += cdata(xml_text(result.output));
      document += "</system-out>";
    };

    switch (result.outcome.kind) {
      case CaseOutcome::Kind::ok:
        open_testcase();
        if (show_output_ && !result.output.empty()) {
          document += '>';
          append_output();
          document += "</testcase>";
        } else {
          document += "/>";
        }
        return;
      case CaseOutcome::Kind::failed:
      case CaseOutcome::Kind::failed_with_message:
        open_testcase();
        document += '>';
        if (result.outcome.kind == CaseOutcome::Kind::failed) {
          if (detail_ == Detail::for_dashboards) {
            append_failure("assert", result.outcome.failure_line);
          } else {
            document += "<failure type=\"assert\"/>";
          }
        } else {
          append_failure("assert", result.outcome.message);
        }
        if (!result.output.empty()) append_output();
        document += "</testcase>";
        return;
      case CaseOutcome::Kind::time_limit_failed:
        open_testcase();
        document += '>';
        if (detail_ == Detail::for_dashboards) {
          append_failure("timeout", "time limit exceeded");
        } else {
          document += "<failure type=\"timeout\"/>";
        }
        document += "</testcase>";
        return;
      case CaseOutcome::Kind::ignored: return;
    }
  }

  OutputSink& sink_;
  bool show_output_;
  Detail detail_;
  std::vector<CollectedResult> results_;
};

}  // namespace

std::unique_ptr<Formatter> make_junit_formatter(const FormatterSettings& settings) {
  return std::make_unique<JunitFormatter>(settings, Detail::as_reported);
}

std::unique_ptr<Formatter> make_junit_copy_formatter(const FormatterSettings& settings) {
  return std::make_unique<JunitFormatter>(settings, Detail::for_dashboards);
}

}  // namespace runner::detail
