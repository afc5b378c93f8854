// The voice bar: what its buttons ask of the voice engine and the broadcast.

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

void App::apply_voice_bar(ui::VoiceBarIntents& bar) {
  for (auto& c : bar.commands) send(std::move(c));
  // Deafen flips the voice engine's flag as the hotkey does, and State's
  // copy the screens draw from; no command, no tone.
  if (bar.toggle_deafen && core_.voice_prefs) {
    const bool deafened = core_.voice_prefs->toggle(&state::VoicePrefs::deafened);
    if (core_.state) core_.state->change_without_repaint([&](state::State& st) { st.self_deafened = deafened; });
  }
  if (bar.stop_broadcast) broadcast.stop();
  if (bar.toggle_picker) broadcast.picker_open = !broadcast.picker_open;
  if (bar.open_settings) settings_open = true;
  // Leaving: the broadcast ends before the server hears of it, then the
  // offline screen with the picker, then the disconnect.
  if (bar.leave_server) {
    broadcast.stop();
    session.ask_for_picker();
    send(net::cmd::Disconnect{});
  }
}

}  // namespace app
