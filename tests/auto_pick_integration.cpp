// The session-start hook of quiln: when it must print an auto-pick line and when it must stay
// silent about auto-pick. Each case runs the real hook once in a sandbox home of its own and
// judges its exit status and output.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "harness/harness.hpp"
#include "runner/runner.hpp"

namespace {

constexpr std::string_view kSessionId = "00000000-0000-4000-8000-000000000000";
constexpr std::string_view kStartupEnvelope =
    R"({"source":"startup","session_id":"00000000-0000-4000-8000-000000000000"})";
constexpr std::string_view kThessicEnvelope =
    R"({"source":"startup","agent_type":"thessic","session_id":"00000000-0000-4000-8000-000000000000"})";
constexpr std::string_view kClearQuilnId = "phase33-test-clear";
using harness::kAutoPickTag;
constexpr std::string_view kEventName = R"("hookEventName":"SessionStart")";

// The hook's two streams as text; the command and the raw result are gone by the time a case
// judges. The run's account ("hook: " lines) is in the case's output already; the streams follow
// it when the case passes (hook_passed), and hints ("hint: ") precede a failure.
struct HookText {
  harness::ExitStatus status;
  harness::HookTiming timing;
  harness::DecodedText out;
  harness::DecodedText err;
};

HookText run_hook(harness::HookCommand command, std::string envelope,
                  runner::SourceLocation where = runner::SourceLocation::current()) {
  command.set_stdin(std::move(envelope));
  harness::HookRunResult result = command.run(where);
  harness::write_hook_summary(result);
  harness::DecodedText out = harness::decode(std::move(result.stdout_bytes));
  harness::DecodedText err = harness::decode(std::move(result.stderr_bytes));
  return {result.status, result.timing, std::move(out), std::move(err)};
}

// One string of the pieces, allocated once: a message quoting a hook's output of a gibibyte must
// not hold it more than once beside the captured bytes.
std::string joined(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (const std::string_view piece : pieces) text += piece;
  return text;
}

void hook_passed(const HookText& hook) {
  harness::write_hook_streams(hook.out, hook.err);
  harness::warn_of_held_output(hook.timing);
}

// A refused session prints no auto-pick tag and does not speak of auto-pick on stderr; stdout is
// judged first.
void expect_silent_refusal(const HookText& hook, std::string_view stdout_message,
                           std::string_view stderr_message,
                           runner::SourceLocation where = runner::SourceLocation::current()) {
  if (harness::contains(hook.out, kAutoPickTag)) {
    harness::hint_forbidden_text(hook.out, kAutoPickTag, "stdout");
    runner::fail(joined({stdout_message, "; got stdout:\n", hook.out}), where);
  }
  if (harness::contains(hook.err, "auto-pick")) {
    harness::hint_forbidden_text(hook.err, "auto-pick", "stderr");
    runner::fail(joined({stderr_message, "; got stderr:\n", hook.err}), where);
  }
  hook_passed(hook);
}

// Each case's name opens the line of its definition, after "void ", so it stands at column 6.
// The line is taken from the line just above the definition, so an edit elsewhere never moves
// a case away from its record; tests/e2e/case_positions_test.py reads each recorded line back.
// A record is one plain declaration, which clang-format never splits across lines.
// Each case's body is one run of the hook with a home of its own, run once, or as many times as
// AUTO_PICK_REPEAT asks (harness::repeat_runs).

constexpr std::uint32_t emits_auto_pick_on_clean_startup_line = __LINE__ + 1;
void emits_auto_pick_on_clean_startup() {
  harness::repeat_runs([] {
    const harness::EnvLockHold lock = harness::take_env_lock();
    const harness::SandboxHome home = harness::SandboxHome::create();
    const harness::HomeVarGuard guard(home.path());
    const HookText hook =
        run_hook(harness::hook_command(home.path()), std::string(kStartupEnvelope));

    if (!hook.status.success()) {
      harness::hint_exit_status(hook.status, hook.out);
      runner::fail(joined({"quiln plugin-session-start exited non-zero: status=",
                           hook.status.diagnostic(), " stderr=", hook.err}));
    }
    const std::string_view line = harness::find_auto_pick_line(hook.out, hook.err);
    if (!harness::contains(line, kEventName)) {
      harness::hint_auto_pick_line(hook.out, line, kEventName,
                                   {harness::kHookOutputKey, kEventName, kAutoPickTag});
      runner::fail(joined({"envelope must carry SessionStart hookEventName; got: ", line}));
    }
    if (!harness::contains(line, kAutoPickTag)) {
      harness::hint_auto_pick_line(hook.out, line, kAutoPickTag,
                                   {harness::kHookOutputKey, kEventName, kAutoPickTag});
      runner::fail(joined({"envelope must contain <kve-live-auto-pick> tag; got: ", line}));
    }
    hook_passed(hook);
  });
}

constexpr std::uint32_t rejects_thessic_wrapper_agent_type_line = __LINE__ + 1;
void rejects_thessic_wrapper_agent_type() {
  harness::repeat_runs([] {
    const harness::EnvLockHold lock = harness::take_env_lock();
    const harness::SandboxHome home = harness::SandboxHome::create();
    const harness::HomeVarGuard guard(home.path());
    const HookText hook =
        run_hook(harness::hook_command(home.path()), std::string(kThessicEnvelope));

    expect_silent_refusal(hook, "thessic-wrapper session must NOT emit <kve-live-auto-pick>",
                          "thessic-wrapper rejection must be SILENT on stderr");
  });
}

constexpr std::uint32_t rejects_silently_when_handoff_child_line = __LINE__ + 1;
void rejects_silently_when_handoff_child() {
  harness::repeat_runs([] {
    const harness::EnvLockHold lock = harness::take_env_lock();
    const harness::SandboxHome home = harness::SandboxHome::create();
    const harness::HomeVarGuard guard(home.path());
    harness::HookCommand command = harness::hook_command(home.path());
    // Only the hook is marked; the suite's own environment stays as it was.
    command.set_env("QUILN_HANDOFF_CHILD", "1");
    const HookText hook = run_hook(std::move(command), std::string(kStartupEnvelope));

    expect_silent_refusal(hook, "QUILN_HANDOFF_CHILD=1 must reject <kve-live-auto-pick> emission",
                          "QUILN_HANDOFF_CHILD=1 rejection must be SILENT on stderr");
  });
}

constexpr std::uint32_t coexists_with_lumarch_reorientation_on_clear_line = __LINE__ + 1;
void coexists_with_lumarch_reorientation_on_clear() {
  harness::repeat_runs([] {
    const harness::EnvLockHold lock = harness::take_env_lock();
    const harness::SandboxHome home = harness::SandboxHome::create();
    const harness::HomeVarGuard guard(home.path());
    harness::write_live_record(home.path(), kClearQuilnId, kSessionId);
    // The record, the envelope and the hook's environment carry the same session.
    std::string envelope = R"({"source":"clear","session_id":")" + std::string(kSessionId) + "\"}";
    harness::HookCommand command = harness::hook_command(home.path());
    command.set_env("QUILN_SESSION_ID", std::string(kSessionId));
    command.set_env("KVE_TRAMPOLINE_GUARD", "1");
    const HookText hook = run_hook(std::move(command), std::move(envelope));

    expect_silent_refusal(
        hook,
        "source=clear must NOT emit <kve-live-auto-pick> (disjointness with reorientation path)",
        "source=clear path must be SILENT on auto-pick stderr");
  });
}

// The suite's source file relative to the project root, written with the platform's separator.
constexpr auto kSourcePathText = [] {
  constexpr std::string_view kPortable = "tests/auto_pick_integration.cpp";
  std::array<char, kPortable.size()> text{};
  for (std::size_t i = 0; i < kPortable.size(); ++i) {
    text[i] = kPortable[i] == '/' ? static_cast<char>(std::filesystem::path::preferred_separator)
                                  : kPortable[i];
  }
  return text;
}();
constexpr std::string_view kSourcePath(kSourcePathText.data(), kSourcePathText.size());

constexpr runner::CaseDescriptor describe(std::string_view name, std::uint32_t line,
                                          void (*run)()) {
  constexpr std::uint32_t kNameColumn = 6;
  return {.name = name,
          .ignore = false,
          .ignore_message = std::nullopt,
          .should_panic = runner::ShouldPanic::no(),
          .source_path = kSourcePath,
          .start_line = line,
          .start_col = kNameColumn,
          .end_line = line,
          .end_col = kNameColumn + static_cast<std::uint32_t>(name.size()),
          .case_kind = runner::CaseKind::integration,
          .run = run};
}

// In ascending byte order of name, the order in which the runner lists and starts the cases.
constexpr runner::CaseDescriptor kCases[] = {
    describe("coexists_with_lumarch_reorientation_on_clear",
             coexists_with_lumarch_reorientation_on_clear_line,
             coexists_with_lumarch_reorientation_on_clear),
    describe("emits_auto_pick_on_clean_startup", emits_auto_pick_on_clean_startup_line,
             emits_auto_pick_on_clean_startup),
    describe("rejects_silently_when_handoff_child", rejects_silently_when_handoff_child_line,
             rejects_silently_when_handoff_child),
    describe("rejects_thessic_wrapper_agent_type", rejects_thessic_wrapper_agent_type_line,
             rejects_thessic_wrapper_agent_type),
};

}  // namespace

int main(int argc, char** argv) {
  return runner::run_main(argc, argv, kCases, harness::run_notes());
}
