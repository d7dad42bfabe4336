#pragma once
// The sandbox a case runs its hook in: the suite-wide lock, the home and the guard of the
// suite's own KVE_HOME, and the live record. Part of harness/harness.hpp.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runner/runner.hpp"

namespace harness {

// A hold of the one lock of the suite: every case holds it for its whole body, so hooks never
// overlap and the suite's own KVE_HOME changes only under it.
using EnvLockHold = std::unique_lock<std::mutex>;
// Waits without limit; a case that failed while holding the lock leaves it usable. The case's
// clock (its reported time, time limit and long-running notice) restarts once it holds the lock.
EnvLockHold take_env_lock();

// A fresh, empty directory ".tmpXXXXXX" directly in the system's temporary directory;
// deleted with everything in it (never following links out of it) when released, and also when
// the runner ends the process while the home exists (runner::ExitCleanup).
class SandboxHome {
 public:
  static SandboxHome create(runner::SourceLocation where = runner::SourceLocation::current());

  SandboxHome(SandboxHome&& other) noexcept;
  SandboxHome& operator=(SandboxHome&&) = delete;
  SandboxHome(const SandboxHome&) = delete;
  ~SandboxHome();

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  SandboxHome() = default;
  std::filesystem::path path_;
  runner::ExitCleanup cleanup_;
};

// Points the suite's own KVE_HOME at a home for its lifetime; restores the earlier text, or
// removes the variable when it was absent or not valid UTF-8.
class HomeVarGuard {
 public:
  explicit HomeVarGuard(const std::filesystem::path& home,
                        runner::SourceLocation where = runner::SourceLocation::current());
  HomeVarGuard(const HomeVarGuard&) = delete;
  HomeVarGuard& operator=(const HomeVarGuard&) = delete;
  // Throws when the variable cannot be restored, unless a failure is already on its way out.
  ~HomeVarGuard() noexcept(false);  // NOLINT(bugprone-exception-escape): throws by design

 private:
  std::optional<std::string> saved_;
  runner::SourceLocation where_;
  int exceptions_at_start_ = 0;
};

// Seeds home/quilnery/<quiln_id>/ with an empty `ready` and a one-line `info.json`.
void write_live_record(const std::filesystem::path& home, std::string_view quiln_id,
                       std::string_view session_id,
                       runner::SourceLocation where = runner::SourceLocation::current());

}  // namespace harness
