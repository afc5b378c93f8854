// The video grid above the chat: what it shows this frame, and the grid
// drawn with its clicks applied.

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

ui::VideoGridInputs App::video_grid_inputs() const {
  ui::VideoGridInputs in;
  const state::StateSnapshot& s = *frame_snapshot_;
  in.own_id = s.own_user;
  for (const auto& u : s.user_list)
    if (s.current_channel && u.channel_id == *s.current_channel) in.member_names[u.user_id] = u.nickname;
  in.theme = s.current_theme;
  in.order = broadcast.video_order;
  in.textures = &broadcast.video_textures;
  in.own_preview = ui::own_preview_picture(broadcast.own_video_texture);
  if (broadcast.video_tables.requests) {
    // Copied under the table's lock, so the draw holds no lock of the decoder's.
    auto& table = *broadcast.video_tables.requests;
    std::lock_guard lock(table.mutex);
    for (auto id : in.order)
      if (auto it = table.map.find(id); it != table.map.end()) in.requests[id] = it->second;
  }
  in.stream_sound_off = broadcast.stream_sound_off;
  in.stream_volume = broadcast.stream_volume;
  in.accent = theme::accent_colour(applied_accent);
  return in;
}

void App::apply_video_grid(uictx::Context& ctx, const ui::VideoGridIntents& out) {
  if (out.fullscreen) {
    main_window.media.fullscreen_video = out.fullscreen;
    ctx.repaint().request_repaint(ctx.viewport());  // the full-screen view shows from the next frame
  }
  if (out.sound) broadcast.set_stream_sound(out.sound->first, out.sound->second);
  broadcast.apply_own_tile(out.open_picker, out.stop_broadcast);
}

}  // namespace app
