#pragma once
// OverlayTileStore: the one record the application object and the overlay
// tile windows share. The application object refills it every frame (which
// tiles exist, where, with which picture); a tile hands back geometry the
// user changed through moved_tiles, which the application object copies into
// the settings on its next frame. Held by reference count (the app's Overlay part
// and each tile window's body); every access takes its mutex, and a tile
// never holds it together with the State lock. GUI thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "state/settings/settings.h"
#include "uictx/texture.h"

namespace ui::overlay {

// A picture a tile draws, with its size in pixels.
struct TilePicture {
  uictx::TextureHandle texture;
  float width = 0, height = 0;
};

// An animated avatar (a GIF) as the tiles play it on their own clock, so
// that it moves on while the main window draws nothing: each frame's
// picture and how long it stays, in seconds.
struct TileAnimation {
  std::vector<uictx::TextureHandle> frames;
  std::vector<float> delays;  // one a frame
  float total = 0;            // their sum
};

struct OverlayTileStore {
  std::mutex mutex;
  std::map<std::uint64_t, uictx::TextureHandle> avatar_textures;  // the avatar frame current this frame
  std::map<std::uint64_t, TileAnimation> avatar_animations;        // avatars of more than one frame
  std::map<std::uint64_t, TilePicture> video_textures;             // the latest decoded picture
  std::map<std::uint64_t, state::OverlayTile> open_tiles;          // the tiles to show, their geometry
  std::map<std::uint64_t, state::OverlayTile> moved_tiles;         // changed by a tile, not yet in the settings
  bool show_media = false;                                         // the setting overlay_show_media
};
using SharedOverlayStore = std::shared_ptr<OverlayTileStore>;

}  // namespace ui::overlay
