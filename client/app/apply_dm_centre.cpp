// The direct messages' centre: what its intents ask.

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

void App::apply_dm_centre(uictx::Context& ctx, ui::DmCentreIntents& centre) {
  // The core reads which conversation is in view; nothing to redraw.
  if (centre.viewed)
    core_.state->change_quietly([account = centre.viewed->account](state::State& st) { st.dm_open = account; });
  for (const auto& p : centre.photo_stores)
    ui::dm_store_step(dm, p.id, p.bytes, settings.dm_encrypt_files,
                      [](std::uint64_t id, std::span<const std::uint8_t> bytes) { return dm_media::store_photo(id, bytes); });
  pictures.fetch(ctx, core_, centre.wanted_avatars);
  apply_outgoing(centre.outgoing);
}

}  // namespace app
