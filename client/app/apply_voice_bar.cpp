// The voice bar: what its buttons ask of the voice engine and the broadcast.

#include "app/app.h"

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
