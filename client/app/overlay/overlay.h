#pragma once
// The overlay: the application object's part that keeps the HUD tiles. Each
// frame it works out which tiles exist and where (the members of the
// current channel other than the own user, by id, a saved place kept, the
// rest on a grid of rows of four) and the pictures they show, takes the
// geometry the tiles handed back into the settings (saved 0.6 s after the
// last change), and keeps the list in State that the repaint hook and the
// decode thread repaint; then, while connected, declares one window per
// tile. The record shared with the tile windows is held here; the store
// and State are never locked together. GUI thread, except the store,
// which the tile windows lock.

#include <functional>
#include <optional>

#include "app/core_link.h"
#include "state/settings/settings.h"
#include "state/shared/snapshot.h"
#include "ui/overlay/overlay_store.h"
#include "uictx/context.h"

namespace app {

struct Broadcast;
struct PictureCaches;

class Overlay {
 public:
  Overlay(const CoreLink& core, PictureCaches& pictures, const Broadcast& broadcast)
      : core_(core), pictures_(pictures), broadcast_(broadcast) {}
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // The tiles of this frame into the store and State's list, the moved ones
  // into `settings`. True when the settings are to be saved now (the
  // delayed save of a change fell due).
  bool step_tiles(uictx::Context& ctx, const state::StateSnapshot& s, state::Settings& settings);
  // While online and the overlay is on: one window per tile of the store.
  void step_windows(uictx::Context& ctx, bool online, const state::Settings& settings);

  // The record shared with the tile windows (ui/overlay/overlay_store.h).
  const ui::overlay::SharedOverlayStore& store() const { return store_; }
  // Shows, restores and focuses the main window (a tile's double-click);
  // App::create sets it on the main window's context, the first tile
  // frame does when it is unset.
  void set_raise_main_window(std::function<void()> raise) { raise_main_window_ = std::move(raise); }

 private:
  const CoreLink& core_;
  PictureCaches& pictures_;
  const Broadcast& broadcast_;
  ui::overlay::SharedOverlayStore store_ = std::make_shared<ui::overlay::OverlayTileStore>();
  // The instant the settings are saved after tiles changed (none: no save
  // pending). Each change moves it 0.6 s on, so a drag saves once.
  std::optional<double> save_at_;
  std::function<void()> raise_main_window_;
};

}  // namespace app
