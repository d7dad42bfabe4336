#include "harness/harness.hpp"

namespace harness {

std::mutex ENV_LOCK;

EnvLockHold take_env_lock() { return EnvLockHold(ENV_LOCK); }

}  // namespace harness
