#include "execution/run_cases.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "execution/case_clock.hpp"
#include "execution/case_execution.hpp"
#include "execution/case_pool.hpp"
#include "execution/caught_failure.hpp"
#include "execution/long_running_watch.hpp"
#include "execution/selection.hpp"
#include "formats/formatter.hpp"
#include "formats/log_file.hpp"
#include "formats/report_buffer.hpp"
#include "platform/platform.hpp"

namespace runner::detail {
namespace {

using Clock = std::chrono::steady_clock;

// The log file hears of each case before the chosen format writes it, the JUnit copy after.
std::unique_ptr<Formatter> formatters_of_run(std::unique_ptr<Formatter> log,
                                             std::unique_ptr<Formatter> chosen,
                                             std::unique_ptr<Formatter> junit_copy) {
  std::vector<std::unique_ptr<Formatter>> formatters;
  formatters.push_back(std::move(log));
  formatters.push_back(std::move(chosen));
  formatters.push_back(std::move(junit_copy));
  return fan_out(std::move(formatters));
}

// Makes the next push_back unable to throw. Growth stays geometric: reserving one more each
// time would copy the whole list on every case.
template <typename T>
void room_for_one_more(std::vector<T>& list) {
  if (list.size() == list.capacity()) list.reserve(list.empty() ? 16 : list.capacity() * 2);
}

// A suite's note, if it gave one for this moment.
void note(void (*moment)() noexcept) {
  if (moment != nullptr) moment();
}

// The reporting thread's side of a run: it alone touches the formatters and the tally.
class Reporter {
 public:
  Reporter(Formatter& formatter, RunTally& tally, ReportBuffer& out)
      : formatter_(formatter), tally_(tally), out_(out) {}

  // Memory that runs short while a result is reported shortens its output and message; the
  // case keeps its verdict and the run goes on.
  void report(CompletedCase completed) {
    const CaseDescriptor& descriptor = *completed.descriptor;
    shortened_on_short_memory(completed, [&] { announce(descriptor, completed); });
    if (!completed.after_result.empty()) {
      out_.flush();
      write_to_stderr(completed.after_result);
    }
    shortened_on_short_memory(completed, [&] { count(descriptor, completed); });
  }

  // The summary; with every kept output shortened when memory runs short.
  void finish() {
    try {
      formatter_.run_finish(tally_);
    } catch (const std::bad_alloc&) {
      for (auto* list : {&tally_.successes, &tally_.failures, &tally_.time_failures}) {
        for (CaseAndOutput& entry : *list) shorten(entry.output);
      }
      formatter_.run_finish(tally_);
    }
  }

 private:
  // Runs `step`, and once more with the case's output and message shortened if memory ran short.
  template <typename Step>
  static void shortened_on_short_memory(CompletedCase& completed, Step step) {
    try {
      step();
    } catch (const std::bad_alloc&) {
      shorten(completed.output);
      shorten(completed.outcome.message);
      step();
    }
  }

  static void shorten(std::string& text) noexcept {
    if (text.size() > kShortenedMessageBytes)
      text = shortened_message(text, kShortenedMessageBytes);
  }

  void announce(const CaseDescriptor& descriptor, const CompletedCase& completed) {
    formatter_.case_result(descriptor, completed.outcome, completed.exec_time, completed.output,
                           tally_);
  }

  // The output moves into the tally only once nothing can fail any more.
  void count(const CaseDescriptor& descriptor, CompletedCase& completed) {
    switch (completed.outcome.kind) {
      case CaseOutcome::Kind::ok:
        room_for_one_more(tally_.successes);
        ++tally_.passed;
        tally_.successes.push_back({&descriptor, std::move(completed.output)});
        break;
      case CaseOutcome::Kind::ignored:
        room_for_one_more(tally_.ignores);
        ++tally_.ignored;
        tally_.ignores.push_back(&descriptor);
        break;
      case CaseOutcome::Kind::failed:
        room_for_one_more(tally_.failures);
        ++tally_.failed;
        tally_.failures.push_back({&descriptor, std::move(completed.output)});
        break;
      case CaseOutcome::Kind::failed_with_message: {
        room_for_one_more(tally_.failures);
        std::string output = completed.output + "note: " + completed.outcome.message;
        ++tally_.failed;
        tally_.failures.push_back({&descriptor, std::move(output)});
        break;
      }
      case CaseOutcome::Kind::time_limit_failed:
        room_for_one_more(tally_.time_failures);
        ++tally_.failed;
        tally_.time_failures.push_back({&descriptor, std::move(completed.output)});
        break;
    }
  }

  Formatter& formatter_;
  RunTally& tally_;
  ReportBuffer& out_;
};

// Writes what the report holds when an exception leaves the run.
class FlushOnUnwind {
 public:
  explicit FlushOnUnwind(ReportBuffer& out) : out_(out), exceptions_(std::uncaught_exceptions()) {}
  FlushOnUnwind(const FlushOnUnwind&) = delete;
  FlushOnUnwind& operator=(const FlushOnUnwind&) = delete;
  ~FlushOnUnwind() {
    if (std::uncaught_exceptions() > exceptions_) out_.flush_unwinding();
  }

 private:
  ReportBuffer& out_;
  int exceptions_;
};

}  // namespace

bool run_cases(const RunOptions& options, std::span<const CaseDescriptor> table,
               const RunSetup& setup) {
  const auto run_started = Clock::now();
  ReportBuffer out(*setup.out);
  FormatterSettings settings;
  settings.sink = &out;
  settings.use_color =
      options.color == ColorChoice::always ||
      (options.color == ColorChoice::automatic && !options.no_capture && setup.terminal_color);
  settings.to_terminal = setup.terminal;
  settings.multi_threaded = setup.workers > 1;
  settings.show_output = options.show_output;
  settings.time_limits = options.time_limits;
  std::unique_ptr<Formatter> chosen = make_formatter(options.format, settings);
  std::unique_ptr<Formatter> junit_copy;
  if (setup.junit_copy != nullptr) {
    FormatterSettings file_settings = settings;
    file_settings.sink = setup.junit_copy;
    file_settings.use_color = false;
    file_settings.to_terminal = false;
    junit_copy = make_junit_copy_formatter(file_settings);
  }
  std::unique_ptr<Formatter> log =
      options.logfile ? std::make_unique<LogFile>(*options.logfile) : nullptr;
  const std::unique_ptr<Formatter> formatter =
      formatters_of_run(std::move(log), std::move(chosen), std::move(junit_copy));

  const ChosenCases taken = choose_cases(options, table, setup.shard);
  const std::vector<CaseDescriptor>& cases = taken.selection.cases;

  RunTally tally;
  tally.filtered_out = taken.selection.filtered_out;
  tally.total = cases.size();
  formatter->run_start(cases.size(), taken.shuffle_seed);
  // The suite's notes come only with a case that runs, the first before its line is begun.
  const bool cases_run =
      options.run_tests && std::any_of(cases.begin(), cases.end(),
                                       [](const CaseDescriptor& one) { return !one.ignore; });
  if (cases_run) {
    out.flush();
    note(setup.notes.before_first_case);
  }

  CaseRunContext context;
  context.run_tests = options.run_tests;
  context.capture = !options.no_capture;
  context.time_limits = options.time_limits;
  context.stop_on_failure = options.fail_fast && setup.end_abandoning != nullptr;
  CaseClocks clocks(cases);
  context.clocks = &clocks;
  Reporter reporter(*formatter, tally, out);
  // Declared after what the case threads use, so that leaving this scope, however, first
  // joins every thread still running.
  CasePool pool(setup.workers, context);
  // The report held when an exception leaves goes out before those threads are waited for.
  const FlushOnUnwind flush_on_unwind(out);
  std::size_t abandoned = 0;

  if (setup.workers <= 1) {
    if (!cases.empty()) {
      formatter->case_start(cases.front());
      out.flush();
      pool.start(cases.front());
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
      CompletedCase completed = pool.receive();
      const bool stop = options.fail_fast && is_failure(completed.outcome);
      const bool more = !stop && i + 1 < cases.size();
      // The next case's thread gets ready while this result and the next open line are written,
      // in one write.
      if (more) pool.start_held(cases[i + 1]);
      reporter.report(std::move(completed));
      if (!more) break;
      formatter->case_start(cases[i + 1]);
      out.flush();
      pool.release_held();
    }
  } else {
    LongRunningWatch watch(setup.long_running_after);
    std::size_t next = 0;
    std::size_t running = 0;
    bool stop = false;
    while (!stop && (next < cases.size() || running > 0)) {
      while (running < setup.workers && next < cases.size()) {
        const std::size_t index = next++;
        formatter->case_start(cases[index]);
        // Ignored cases hold their slot until their result is taken, so lines keep table order.
        ++running;
        if (!cases[index].ignore && options.run_tests) watch.started(index, Clock::now());
        // With the lines of every result taken so far.
        out.flush();
        pool.start(cases[index]);
      }

      out.flush();
      std::optional<CompletedCase> completed;
      while (!completed) {
        const std::optional<Clock::time_point> deadline = watch.next_deadline();
        completed = deadline ? pool.receive_until(*deadline) : std::optional(pool.receive());
        if (!completed) {
          // A paused clock (a case waiting for what another holds) counts as starting now.
          const auto clock_start = [&](std::size_t index) {
            return clocks.started(index).value_or(Clock::now());
          };
          for (const std::size_t index : watch.take_due(Clock::now(), clock_start)) {
            formatter->case_timeout(cases[index]);
            out.flush();
            note(setup.notes.after_long_running_notice);
          }
        }
      }
      const auto index = static_cast<std::size_t>(completed->descriptor - cases.data());
      watch.finished(index);
      --running;
      stop = options.fail_fast && is_failure(completed->outcome);
      reporter.report(std::move(*completed));
    }
    abandoned = running;
  }

  tally.elapsed = Clock::now() - run_started;
  reporter.finish();
  out.flush();
  if (cases_run) note(setup.notes.after_summary);
  // Decided from the counted outcomes, not by any format: a format shows the verdict only.
  const bool success = tally.succeeded();
  // Cases still running are abandoned: what they hold is cleaned up and the process ends now.
  if (abandoned > 0 && setup.end_abandoning != nullptr) setup.end_abandoning(exit_status(success));
  return success;
}

void list_cases(const RunOptions& options, std::span<const CaseDescriptor> table,
                std::optional<Shard> shard, OutputSink& out) {
  FormatterSettings settings;
  settings.sink = &out;
  // JUnit has no listing of its own; a listing asked for in it is the pretty one.
  std::unique_ptr<Formatter> chosen =
      make_formatter(options.format == Format::junit ? Format::pretty : options.format, settings);
  std::unique_ptr<Formatter> log =
      options.logfile ? std::make_unique<LogFile>(*options.logfile) : nullptr;
  const std::unique_ptr<Formatter> formatter =
      formatters_of_run(std::move(log), std::move(chosen), nullptr);

  const ChosenCases taken = choose_cases(options, table, shard);

  DiscoveryCounts counts;
  formatter->discovery_start();
  for (const CaseDescriptor& descriptor : taken.selection.cases) {
    formatter->case_discovered(descriptor, "test");
    ++counts.tests;
    if (descriptor.ignore) ++counts.ignored;
  }
  formatter->discovery_finish(counts);
}

}  // namespace runner::detail
