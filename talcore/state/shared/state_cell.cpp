/*
 * Binds a state handle and two callbacks into one hook, whose copies keep the state alive.
 */
#include "state/shared/state_cell.h"

namespace state {

RepaintHook make_repaint_hook(StateHandle cell, std::function<void()> repaint_current,
                              std::function<void(std::uint64_t sender)> repaint_tile) {
  return RepaintHook([cell = std::move(cell), repaint_current = std::move(repaint_current),
                      repaint_tile = std::move(repaint_tile)] {
    if (repaint_current) repaint_current();
    // Copied out so the non-recursive lock is already free when repaint_tile runs and can read the
    // state.
    const std::vector<std::uint64_t> tiles = cell->read([](const State& s) { return s.overlay_tiles; });
    if (repaint_tile)
      for (std::uint64_t sender : tiles) repaint_tile(sender);
  });
}

}  // namespace state
