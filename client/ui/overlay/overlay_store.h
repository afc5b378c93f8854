#pragma once
// OverlayTileStore: the one record the application object and the overlay
// tile windows share. The application object refills it every frame (which
// tiles exist, where, with which picture); a tile hands back geometry the
// user changed through moved_tiles, which the application object copies into
// the settings on its next frame. Held by reference count (App::overlay_store
// and each tile window's body); every access takes its mutex, and a tile
// never holds it together with the State lock. GUI thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "state/settings.h"
#include "uictx/texture.h"

namespace ui::overlay {

// A picture a tile draws, with its size in pixels.
struct TilePicture {
  uictx::TextureHandle texture;
  float width = 0, height = 0;
};

struct OverlayTileStore {
  std::mutex mutex;
  std::map<std::uint64_t, uictx::TextureHandle> avatar_textures;  // the avatar frame current this frame
  std::map<std::uint64_t, TilePicture> video_textures;             // the latest decoded picture
  std::map<std::uint64_t, state::OverlayTile> open_tiles;          // the tiles to show, their geometry
  std::map<std::uint64_t, state::OverlayTile> moved_tiles;         // changed by a tile, not yet in the settings
  bool show_media = false;                                         // the setting overlay_show_media
};
using SharedOverlayStore = std::shared_ptr<OverlayTileStore>;

}  // namespace ui::overlay
