#include "harness/sandbox.hpp"

namespace harness {

EnvLockHold take_env_lock() {
  // Only the holds are handed out, so nothing can lock or unlock it but through them.
  static std::mutex lock;
  // While it waits for another case's hook, no long-running notice comes for this case.
  runner::pause_case_clock();
  EnvLockHold hold(lock);
  // The wait for another case's hook is not this case's time.
  runner::restart_case_clock();
  return hold;
}

}  // namespace harness
