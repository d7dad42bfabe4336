#include "harness/harness.hpp"

namespace harness {

EnvLockHold take_env_lock() {
  // Only the holds are handed out, so nothing can lock or unlock it but through them.
  static std::mutex lock;
  return EnvLockHold(lock);
}

}  // namespace harness
