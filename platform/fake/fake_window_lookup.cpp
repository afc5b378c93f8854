/*
 * Answers window-bounds lookups from the in-memory windows map.
 */
#include "window_lookup.h"

namespace platform {

std::optional<WindowBounds> FakeWindowLookup::window_frame_bounds(std::uint64_t handle) {
  auto it = windows.find(handle);
  // An unknown handle gives nullopt, as does an entry stored empty.
  return it == windows.end() ? std::nullopt : it->second;
}

}  // namespace platform
