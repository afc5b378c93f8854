/*
 * Picks the picture shown for a sender id, and makes a null map, an unknown sender and an entry
 * with a null texture all come back as an empty VideoPicture, so callers need to test only
 * `texture`.
 */
#include "ui/video/video_texture.h"

namespace ui {

VideoPicture video_texture_for(std::uint64_t sender, std::optional<std::uint64_t> own_id, const VideoPicture& own_preview,
                               const std::map<std::uint64_t, VideoPicture>* textures) {
  if (own_id && *own_id == sender) return own_preview.texture ? own_preview : VideoPicture{};
  if (!textures) return {};
  auto it = textures->find(sender);
  if (it == textures->end() || !it->second.texture) return {};
  return it->second;
}

VideoPicture own_preview_picture(const uictx::TextureHandle& own_video_texture) {
  if (!own_video_texture) return {};
  return VideoPicture{own_video_texture, own_video_texture->width, own_video_texture->height};
}

}  // namespace ui
