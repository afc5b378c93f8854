// The picked window's broadcast region, from whichever lookup is given.

#include "window_lookup.h"

namespace platform {

WindowPick pick_window(WindowLookup& lookup, std::uint64_t handle) {
  WindowPick p;
  p.handle = handle;
  if (handle == 0) return p;
  const auto b = lookup.window_frame_bounds(handle);
  if (!b) return p;
  const int w = b->right - b->left, h = b->bottom - b->top;
  if (w < kMinBroadcastSide || h < kMinBroadcastSide) return p;
  p.region = ScreenRegion{b->left, b->top, w, h};
  return p;
}

}  // namespace platform
