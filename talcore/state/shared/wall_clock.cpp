/*
 * Supplies wall time as unsigned milliseconds since 1970.
 */
#include "state/shared/wall_clock.h"

#include <chrono>

namespace state {

std::uint64_t system_wall_ms() noexcept {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before 1970 counts negative; casting -1 would wrap to 2^64-1.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace state
