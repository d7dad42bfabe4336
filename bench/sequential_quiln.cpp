// The suite-overhead benchmark's baseline: runs quiln four times, one after another, with the
// envelopes and environment changes of the suite's four cases, each in a fresh temporary home,
// and checks only the exit status and where the auto-pick tag appears.
//
// Usage: sequential_quiln QUILN

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.hpp"

namespace {

constexpr const char* kSession = "00000000-0000-4000-8000-000000000000";

struct Scenario {
  const char* source;
  const char* agent_type;  // null: no member
  std::vector<std::pair<std::string, std::string>> extra_env;
  bool live_record = false;
  bool expects_auto_pick = false;
};

// Values go in without JSON escaping, so they must hold no quotes, backslashes or control
// characters. Source "startup" with agent type "thessic" gives
// {"source":"startup","agent_type":"thessic","session_id":"..."}.
std::string envelope(const Scenario& scenario) {
  std::string text = std::string(R"({"source":")") + scenario.source + "\"";
  if (scenario.agent_type != nullptr)
    text += std::string(R"(,"agent_type":")") + scenario.agent_type + "\"";
  return text + R"(,"session_id":")" + kSession + "\"}";
}

// Starts from this process's environment, drops what could sway the hook or clash with the
// scenario, then appends the new entries. Dropping first keeps a replaced name from appearing
// twice: an inherited KVE_TRAMPOLINE_GUARD goes, and the "clear" scenario's value of 1 is then the
// sole one.
std::vector<std::string> hook_environment(const std::string& home, const Scenario& scenario) {
  const std::vector<std::string> removed = {"KVE_HOME",
                                            "HOME",
                                            "USERPROFILE",
                                            "QUILN_HANDOFF_CHILD",
                                            "KVE_TRAMPOLINE_GUARD",
                                            "QUILN_ECHO_COMMUNE",
                                            "QUILN_SKIP_RESUME",
                                            "CLAUDE_CODE_TEAM_NAME"};
  std::vector<std::string> entries;
  for (std::string& entry : bench::current_environment()) {
    bool drop = false;
    // The "=" makes the whole name match: HOME drops "HOME=/x" but leaves "HOMEPAGE=x" alone.
    for (const std::string& name : removed) drop = drop || entry.starts_with(name + "=");
    for (const auto& [name, value] : scenario.extra_env)
      drop = drop || entry.starts_with(name + "=");
    if (!drop) entries.push_back(std::move(entry));
  }
  for (const char* name : {"KVE_HOME", "HOME", "USERPROFILE"}) {
    entries.push_back(std::string(name).append("=").append(home));
  }
  for (const auto& [name, value] : scenario.extra_env) {
    entries.push_back(std::string(name).append("=").append(value));
  }
  return entries;
}

std::string make_home() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp needs the six X's at the very end
  // and overwrites them in place, so pattern holds the real path afterwards.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/.tmpXXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  return pattern;
}

// Expects home to exist already. The folders must be made first, because ofstream creates a file
// but not its parents.
void write_live_record(const std::filesystem::path& home) {
  const std::filesystem::path record = home / "quilnery" / "phase33-test-clear";
  std::filesystem::create_directories(record);
  std::ofstream(record / "ready").close();
  // This process outlives the child it waits for, so the recorded pid names a running process
  // during the whole run.
  const std::string pid = std::to_string(::getpid());
  std::ofstream(record / "info.json")
      << R"({"quiln_id":"phase33-test-clear","started":"2026-05-16 00:00:00 PDT","mode":"listen","pid":)"
      << pid << R"(,"session_id":")" << kSession << R"(","state":"live","parent_pid":)" << pid
      << "}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sequential_quiln QUILN\n");
    return 2;
  }
  // In the order the suite's table gives.
  const std::vector<Scenario> scenarios = {
      {"clear",
       nullptr,
       {{"QUILN_SESSION_ID", kSession}, {"KVE_TRAMPOLINE_GUARD", "1"}},
       true,
       false},
      {"startup", nullptr, {}, false, true},
      {"startup", nullptr, {{"QUILN_HANDOFF_CHILD", "1"}}, false, false},
      {"startup", "thessic", {}, false, false},
  };
  int failures = 0;
  for (const Scenario& scenario : scenarios) {
    // A new home for each run keeps files left by one scenario from reaching the next.
    const std::string home = make_home();
    if (scenario.live_record) write_live_record(home);
    bench::ChildSpec spec;
    spec.program = argv[1];
    spec.arguments = {"plugin-session-start"};
    spec.environment = hook_environment(home, scenario);
    spec.input = envelope(scenario);
    const bench::ChildResult result = bench::run_child(spec);
    // Safe to delete only now: run_child has waited for the child, and the result holds its output
    // in memory.
    std::filesystem::remove_all(home);
    const bool exited_zero = WIFEXITED(result.wait_status) && WEXITSTATUS(result.wait_status) == 0;
    const bool auto_pick = result.out.find("<kve-live-auto-pick>") != std::string::npos;
    // The tag counts in both directions, missing where expected or present where not. A run that
    // also exits badly still adds just one failure, so the printed total stays between 0 and 4.
    if (!exited_zero || auto_pick != scenario.expects_auto_pick) ++failures;
  }
  std::printf("%d of 4 runs as expected\n", 4 - failures);
  return failures == 0 ? 0 : 1;
}
