// The runner's entry: parse, then help, list or run, and settle the process's exit status.

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "command_line/ci_settings.hpp"
#include "command_line/command_line.hpp"
#include "command_line/testrun_settings.hpp"
#include "command_line/worker_count.hpp"
#include "execution/case_execution.hpp"
#include "execution/exit_cleanups.hpp"
#include "execution/output_capture.hpp"
#include "execution/run_cases.hpp"
#include "execution/terminate_guard.hpp"
#include "formats/file_sink.hpp"
#include "formats/stdout_sink.hpp"
#include "platform/platform.hpp"
#include "runner/runner.hpp"

namespace runner {
namespace {

std::optional<std::string> process_env(std::string_view name) {
  return detail::platform::env_text(std::string(name));
}

// Every early end of the process with a message: the bytes for standard error, then status 101.
// Thrown where the run is settled; written once, by run_main_status.
struct EarlyEnd {
  std::string text;
};

std::string io_error(const std::string& reason) {
  return "error: io error when listing tests: " + reason + "\n";
}

[[noreturn]] void end_with(const detail::SettingProblem& problem) {
  throw EarlyEnd{problem.message + "\n"};
}

template <typename Settled>
Settled settled(std::variant<Settled, detail::SettingProblem> result) {
  if (const auto* problem = std::get_if<detail::SettingProblem>(&result)) end_with(*problem);
  return std::get<Settled>(std::move(result));
}

// "error: cannot create XML_OUTPUT_FILE `out/x.xml`: Os { code: 2, kind: NotFound, ... }\n"
EarlyEnd cannot_create(std::string_view setting, const std::string& path,
                       const detail::OutputError& error) {
  return EarlyEnd{"error: cannot create " + std::string(setting) + " `" + path +
                  "`: " + error.what() + "\n"};
}

// Whether every selected case passed (or the listing was written).
bool run_parsed(const detail::ParsedOptions& parsed, std::span<const CaseDescriptor> cases,
                const RunNotes& notes) {
  detail::StdoutSink out;
  write_to_stderr(parsed.error_notice);
  out.write(parsed.notice);
  // Settled before a listing too: a listing shows the shard's cases, as a run takes them.
  const auto settings =
      settled(detail::settle_ci_settings(detail::platform::env_text("TEST_TOTAL_SHARDS"),
                                         detail::platform::env_text("TEST_SHARD_INDEX"),
                                         detail::platform::env_text("TEST_SHARD_STATUS_FILE"),
                                         detail::platform::env_text("XML_OUTPUT_FILE")));
  if (parsed.options.list) {
    detail::list_cases(parsed.options, cases, settings.shard, out);
    return true;
  }
  const std::size_t workers = settled(
      detail::settle_worker_count(parsed.options.test_threads, detail::threads_setting(process_env),
                                  std::thread::hardware_concurrency()));
  if (settings.shard_status_file) {
    // The engine takes the file's existence as the sign that this program honours its shards.
    try {
      (void)detail::platform::OutputFile::create(*settings.shard_status_file);
    } catch (const detail::OutputError& error) {
      throw cannot_create("TEST_SHARD_STATUS_FILE", *settings.shard_status_file, error);
    }
  }
  // Opened before any case runs: a run whose result file cannot be written is refused whole.
  std::optional<detail::FileSink> junit_copy;
  if (settings.junit_file) {
    try {
      junit_copy.emplace(*settings.junit_file);
    } catch (const detail::OutputError& error) {
      throw cannot_create("XML_OUTPUT_FILE", *settings.junit_file, error);
    }
  }
  detail::RunSetup setup;
  setup.out = &out;
  setup.workers = workers;
  setup.shard = settings.shard;
  setup.junit_copy = junit_copy ? &*junit_copy : nullptr;
  // NO_COLOR, set and not empty, keeps a terminal plain; `--color always` still paints.
  const auto no_color = detail::platform::env_text("NO_COLOR");
  setup.terminal = detail::platform::is_terminal(detail::platform::StdStream::out);
  setup.terminal_color = setup.terminal && detail::platform::enable_terminal_color() &&
                         (!no_color || no_color->empty());
  setup.end_abandoning = detail::end_process;
  setup.notes = notes;

  const detail::StandardStreamRedirect redirect;
  const detail::TerminateGuard terminate_guard;
  return detail::run_cases(parsed.options, cases, setup);
}

bool run_requested(int argc, char** argv, std::span<const CaseDescriptor> cases,
                   const RunNotes& notes) {
  const std::vector<std::string> args = detail::platform::command_line_arguments(argc, argv);
  const detail::ParseResult parsed = detail::parse_command_line(args, process_env);
  if (const auto* help = std::get_if<detail::HelpRequested>(&parsed)) {
    const int error = detail::platform::write_all(detail::platform::StdStream::out, help->text);
    if (error != 0) throw EarlyEnd{io_error(detail::platform::os_error_debug(error))};
    return true;
  }
  if (const auto* refusal = std::get_if<detail::Refusal>(&parsed))
    throw EarlyEnd{"error: " + refusal->message + "\n"};
  if (const auto* problem = std::get_if<detail::SettingProblem>(&parsed)) end_with(*problem);
  return run_parsed(std::get<detail::ParsedOptions>(parsed), cases, notes);
}

// Every message that ends the process early is written here, once whatever the run held is
// released.
int run_main_status(int argc, char** argv, std::span<const CaseDescriptor> cases,
                    const RunNotes& notes) {
  try {
    return detail::exit_status(run_requested(argc, argv, cases, notes));
  } catch (const EarlyEnd& end) {
    write_to_stderr(end.text);
  } catch (const detail::OutputError& error) {
    write_to_stderr(io_error(error.what()));
  } catch (const detail::SpawnError& error) {
    write_to_stderr(std::string(error.what()) + "\n");
  }
  return detail::kFailureStatus;
}

// The run, reporting included, needs the stack every runner thread has; run_main is called on
// the process's first thread, which has what `ulimit -s` leaves it. Where that is enough, the run
// stays on it: a thread start and a wait fewer, which on a busy machine cost a time slice each.
// Elsewhere it goes on a thread of its own, and where no thread can be had, on the calling
// thread all the same.
int run_on_own_stack(int argc, char** argv, std::span<const CaseDescriptor> cases,
                     const RunNotes& notes) {
  if (detail::platform::Thread::first_thread_stack_suffices())
    return run_main_status(argc, argv, cases, notes);
  int status = detail::kFailureStatus;
  std::optional<detail::platform::Thread> run;
  try {
    run.emplace(detail::platform::Thread::start(
        [&] { status = run_main_status(argc, argv, cases, notes); }));
  } catch (const std::system_error&) {
    return run_main_status(argc, argv, cases, notes);
  }
  run->join();
  return status;
}

}  // namespace

int run_main(int argc, char** argv, std::span<const CaseDescriptor> cases, RunNotes notes) {
  // First, before any thread: every later thread inherits the blocked signals, so that only
  // the watcher sees them and cleans up before the process ends.
  detail::platform::watch_interruptions(detail::end_process_interrupted);
  // Process-wide on purpose, and nowhere else: a write on any thread, the report's or a case's,
  // fails with an error rather than ending the process; the report's then ends in the io error
  // line and status 101.
  detail::platform::ignore_write_signals();
  // Everything the run owns (threads, redirected streams, the log) is released inside; only
  // then may the process end with the failure status.
  const int status = run_on_own_stack(argc, argv, cases, notes);
  if (status != 0) std::exit(status);
  return 0;
}

}  // namespace runner
