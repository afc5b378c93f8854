// The settings window's step of the frame: its inputs (the device names
// copied under their locks, the microphone level, the mixer's delay), the
// draw, and what it changed: the settings copy, the live voice preferences
// under their lock in the same frame, one device command, and on closing
// the profile for a signed-in account.

#include <utility>

#include "app/app.h"
#include "app/voice_delay.h"
#include "audio/mixer.h"
#include "imgui.h"
#include "state/voice_prefs.h"
#include "theme/theme.h"
#include "ui/settings/settings_window.h"
#include "ui/voice_bar/voice_bar.h"

namespace app {

void App::step_settings_window(uictx::Context& ctx, const state::StateSnapshot& s) {
  if (!settings_open) return;
  ui::SettingsWindowInputs in;
  in.area_height = ImGui::GetIO().DisplaySize.y;
  in.escape = frame_escape_;
  in.confirm_pending = frame_confirm_pending_;
  in.accent = theme::accent();
  in.settings = &settings;
  if (core_.input_devices) in.input_devices = core_.input_devices->get();
  if (core_.output_devices) in.output_devices = core_.output_devices->get();
  in.mic_level = core_.voice_level ? core_.voice_level->load(std::memory_order_relaxed) : 0.0f;
  in.delay = read_voice_delay(audio::voice_delay_breakdown());
  in.now_ms = audio::now_ms();
  const ui::SettingsWindowView view = ui::decide_settings_window(settings_ui, in);
  const ui::SettingsWindowIntents intents = ui::draw_settings_window(ctx, view, settings_ui);
  apply_settings_window(s, intents);
}

void App::apply_settings_window(const state::StateSnapshot& s, const ui::SettingsWindowIntents& w) {
  settings_ui.mic_peak = w.mic_peak;
  for (const ui::LiveChange& c : w.live) {
    ui::store_live_change(settings, c);
    if (core_.voice_prefs) core_.voice_prefs->update([&](state::VoicePrefs& p) { ui::store_live_change(p, c); });
  }
  for (const ui::FlagChange& f : w.flags)
    if (f.key) settings.*f.key = f.value;
  if (w.devices) {
    settings.input_device = w.devices->input;
    settings.output_device = w.devices->output;
    // A supervisor that is gone drops it; the choice is still saved.
    (void)core_.audio_cmd_tx.send(audio::AudioCmd{audio::SetDevices{w.devices->input, w.devices->output}});
  }
  if (w.close) {
    settings_open = false;
    // The file is written by step_settings_closed in this frame; the
    // profile goes to the server only for a signed-in account.
    if (s.account_email) send(net::cmd::SaveProfile{settings.bio, settings.accent_idx});
  }
}

}  // namespace app
