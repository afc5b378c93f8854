/*
 * Wraps the scheduler in two callbacks: one repaints whichever viewport is current when it runs,
 * the other a sender's tile.
 */
#include "app/app.h"

namespace app {

state::RepaintHook repaint_hook(state::StateHandle cell, std::shared_ptr<uictx::RepaintScheduler> repaint) {
  auto current = [repaint] { repaint->request_repaint(repaint->current()); };
  auto tile = [repaint](std::uint64_t sender) { repaint->request_repaint(uictx::overlay_tile_viewport(sender)); };
  return state::make_repaint_hook(std::move(cell), std::move(current), std::move(tile));
}

}  // namespace app
