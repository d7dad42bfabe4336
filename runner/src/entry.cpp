// The runner's entry: parse, then help, list or run, and settle the process's exit status.

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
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

void write_stderr(const std::string& text) {
  (void)detail::platform::write_all(detail::platform::StdStream::err, text);
}

// "error: cannot create XML_OUTPUT_FILE `out/x.xml`: Os { code: 2, kind: NotFound, ... }\n"
std::string cannot_create(std::string_view setting, const std::string& path,
                          const detail::OutputError& error) {
  return "error: cannot create " + std::string(setting) + " `" + path + "`: " + error.what() + "\n";
}

int run_parsed(const detail::ParsedOptions& parsed, std::span<const CaseDescriptor> cases) {
  detail::StdoutSink out;
  try {
    write_stderr(parsed.error_notice);
    out.write(parsed.notice);
    // Settled before a listing too: a listing shows the shard's cases, as a run takes them.
    const auto ci = detail::settle_ci_settings(detail::platform::env_text("TEST_TOTAL_SHARDS"),
                                               detail::platform::env_text("TEST_SHARD_INDEX"),
                                               detail::platform::env_text("TEST_SHARD_STATUS_FILE"),
                                               detail::platform::env_text("XML_OUTPUT_FILE"));
    if (const auto* bad = std::get_if<detail::BadCiSetting>(&ci)) {
      write_stderr(bad->message + "\n");
      return detail::kFailureStatus;
    }
    const auto& settings = std::get<detail::CiSettings>(ci);
    if (parsed.options.list) {
      detail::list_cases(parsed.options, cases, settings.shard, out);
      return 0;
    }
    const auto workers = detail::settle_worker_count(parsed.options.test_threads,
                                                     detail::threads_setting(process_env),
                                                     std::thread::hardware_concurrency());
    if (const auto* bad = std::get_if<detail::BadWorkerCount>(&workers)) {
      write_stderr(bad->message + "\n");
      return detail::kFailureStatus;
    }
    if (settings.shard_status_file) {
      // The engine takes the file's existence as the sign that this program honours its shards.
      try {
        (void)detail::platform::OutputFile::create(*settings.shard_status_file);
      } catch (const detail::OutputError& error) {
        write_stderr(cannot_create("TEST_SHARD_STATUS_FILE", *settings.shard_status_file, error));
        return detail::kFailureStatus;
      }
    }
    // Opened before any case runs: a run whose result file cannot be written is refused whole.
    std::optional<detail::FileSink> junit_copy;
    if (settings.junit_file) {
      try {
        junit_copy.emplace(*settings.junit_file);
      } catch (const detail::OutputError& error) {
        write_stderr(cannot_create("XML_OUTPUT_FILE", *settings.junit_file, error));
        return detail::kFailureStatus;
      }
    }
    detail::RunSetup setup;
    setup.out = &out;
    setup.workers = std::get<std::size_t>(workers);
    setup.shard = settings.shard;
    setup.junit_copy = junit_copy ? &*junit_copy : nullptr;
    // NO_COLOR, set and not empty, keeps a terminal plain; `--color always` still paints.
    const auto no_color = detail::platform::env_text("NO_COLOR");
    const bool terminal = detail::platform::enable_terminal_color();
    setup.terminal = terminal;
    setup.terminal_color = terminal && (!no_color || no_color->empty());
    setup.end_abandoning = detail::end_process;

    const detail::StandardStreamRedirect redirect;
    const detail::TerminateGuard terminate_guard;
    return detail::run_cases(parsed.options, cases, setup) ? 0 : detail::kFailureStatus;
  } catch (const detail::OutputError& error) {
    write_stderr("error: io error when listing tests: " + std::string(error.what()) + "\n");
  } catch (const detail::SpawnError& error) {
    write_stderr(std::string(error.what()) + "\n");
  }
  return detail::kFailureStatus;
}

int run_main_status(int argc, char** argv, std::span<const CaseDescriptor> cases) {
  const std::vector<std::string> args = detail::platform::command_line_arguments(argc, argv);
  const detail::ParseResult parsed = detail::parse_command_line(args, process_env);

  return std::visit(
      [&](const auto& result) -> int {
        using Result = std::decay_t<decltype(result)>;
        if constexpr (std::is_same_v<Result, detail::HelpRequested>) {
          const int error =
              detail::platform::write_all(detail::platform::StdStream::out, result.text);
          if (error == 0) return 0;
          write_stderr("error: io error when listing tests: " +
                       detail::platform::os_error_debug(error) + "\n");
          return detail::kFailureStatus;
        } else if constexpr (std::is_same_v<Result, detail::Refusal>) {
          write_stderr("error: " + result.message + "\n");
          return detail::kFailureStatus;
        } else if constexpr (std::is_same_v<Result, detail::EnvironmentProblem>) {
          write_stderr(result.message + "\n");
          return detail::kFailureStatus;
        } else {
          return run_parsed(result, cases);
        }
      },
      parsed);
}

}  // namespace

int run_main(int argc, char** argv, std::span<const CaseDescriptor> cases) {
  // First, before any thread: every later thread inherits the blocked signals, so that only
  // the watcher sees them and cleans up before the process ends.
  detail::platform::watch_interruptions(detail::end_process_interrupted);
  // Process-wide on purpose: a report written to a closed standard output or past the file-size
  // limit must end in the io error line and status 101, and a hook that closes its input early
  // must not kill the suite.
  detail::platform::ignore_write_signals();
  // Everything the run owns (threads, redirected streams, the log) is released inside; only
  // then may the process end with the failure status.
  const int status = run_main_status(argc, argv, cases);
  if (status != 0) std::exit(status);
  return 0;
}

}  // namespace runner
