// The pictures the screens drew without: avatars and emblems built from
// State's stores or asked of the server once per version, theme icons and
// attachment thumbnails decoded once.

#include <algorithm>
#include <array>
#include <chrono>

#include <openssl/rand.h>

#include "app/app.h"
#include "ui/video/video_tiles.h"
#include "ui/video/video_texture.h"
#include "net/session/outgoing_lines.h"
#include "dm_media/dm_media.h"
#include "servers/servers.h"
#include "service_constants.h"
#include "imgui.h"
#include "state/shared/lossy_utf8.h"
#include "ui/channel_list/create_button.h"
#include "ui/common/helpers.h"
#include "ui/common/memory_keys.h"
#include "ui/main_window/auto_copy.h"
#include "ui/chat/composer.h"
#include "ui/main_window/main_window.h"
#include "uictx/queries.h"
#include "app/voice_delay.h"
#include "audio/playback/mixer.h"
#include "audio/base/wire_clock.h"
#include "state/settings/voice_prefs.h"
#include "theme/palette.h"
#include "servers/servers.h"
#include "service_constants.h"
#include "textures/textures.h"

namespace app {

// Tries every wanted avatar in one pass: |= evaluates its right side even when built is already
// true, where || would stop at the first picture. The lambda gives the texture helper its way to
// ask the server for a user's avatar.
void App::fetch_avatars(uictx::Context& ctx, const std::vector<ui::AvatarWanted>& wanted) {
  bool built = false;
  for (const auto& w : wanted)
    built |= ui::user_avatar_texture(ctx, pictures.avatars, core_.state, w.user, true, w.version, uictx::input_time(ctx),
                                     [this](std::uint64_t u) { send(net::cmd::RequestAvatar{u}); }) != nullptr;
  // A picture built now is drawn by the next frame.
  if (built) ctx.repaint().request_repaint(ctx.viewport());
}

// Unlike the avatar step, this passes no request callback and sends no command itself.
void App::fetch_emblems(uictx::Context& ctx, const std::vector<ui::EmblemWanted>& wanted) {
  bool built = false;
  for (const auto& w : wanted)
    built |= ui::channel_emblem_texture(ctx, pictures.header_emblems, core_.state, w.channel, w.version) != nullptr;
  // One repaint covers however many were built, and none is asked when nothing was, so an emblem
  // that stays missing does not keep frames running from here.
  if (built) ctx.repaint().request_repaint(ctx.viewport());
}

// The code and the animated flag are passed together.
void App::fetch_theme_icons(uictx::Context& ctx, const std::vector<theme_icons::IconWanted>& wanted) {
  bool built = false;
  for (const auto& w : wanted) built |= pictures.theme_icons.texture(ctx, w.code, w.animated) != nullptr;
  if (built) ctx.repaint().request_repaint(ctx.viewport());
}

// Each want carries the picture's bytes, so neither State nor a server request is passed.
void App::fetch_thumbs(uictx::Context& ctx, const std::vector<ui::ThumbWanted>& wanted) {
  bool built = false;
  for (const auto& w : wanted)
    built |= ui::attachment_thumb_texture(ctx, pictures.thumbs, w.file_id, w.bytes) != nullptr;
  // If two thumbnails are wanted and only the second is built, built goes from false to true and
  // one repaint follows.
  if (built) ctx.repaint().request_repaint(ctx.viewport());
}

}  // namespace app
