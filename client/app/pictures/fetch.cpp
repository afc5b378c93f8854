// The pictures the screens drew without: avatars and emblems built from
// State's stores or asked of the server once per version, theme icons and
// attachment thumbnails decoded once. Each asks a repaint when it built a
// picture, so the next frame draws it.

#include "app/pictures/picture_caches.h"

#include "uictx/queries.h"

namespace app {

void PictureCaches::fetch(uictx::Context& ctx, const CoreLink& core, const std::vector<ui::AvatarWanted>& wanted) {
  bool built = false;
  for (const auto& w : wanted)
    built |= ui::user_avatar_texture(ctx, avatars, core.state, w.user, true, w.version, uictx::input_time(ctx),
                                     [&core](std::uint64_t u) { core.send(net::cmd::RequestAvatar{u}); }) != nullptr;
  if (built) ctx.repaint().request_repaint(ctx.viewport());
}

void PictureCaches::fetch(uictx::Context& ctx, const CoreLink& core, const std::vector<ui::EmblemWanted>& wanted) {
  bool built = false;
  for (const auto& w : wanted)
    built |= ui::channel_emblem_texture(ctx, header_emblems, core.state, w.channel, w.version) != nullptr;
  if (built) ctx.repaint().request_repaint(ctx.viewport());
}

void PictureCaches::fetch(uictx::Context& ctx, const std::vector<theme_icons::IconWanted>& wanted) {
  bool built = false;
  for (const auto& w : wanted) built |= theme_icons.texture(ctx, w.code, w.animated) != nullptr;
  if (built) ctx.repaint().request_repaint(ctx.viewport());
}

void PictureCaches::fetch(uictx::Context& ctx, const std::vector<ui::ThumbWanted>& wanted) {
  bool built = false;
  for (const auto& w : wanted) built |= ui::attachment_thumb_texture(ctx, thumbs, w.file_id, w.bytes) != nullptr;
  if (built) ctx.repaint().request_repaint(ctx.viewport());
}

}  // namespace app
