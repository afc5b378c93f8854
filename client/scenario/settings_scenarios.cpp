// "settings_sound", "settings_microphone", "settings_notifications" and one
// scenario per other section: the settings window on its sound section (a
// chosen device that has gone, the delay readout), on its microphone section
// (VOX on, the threshold above the microphone's peak, so the warning shows),
// its notifications, its controls (mute bound, a refusal shown, the wave
// keys' words of theme 2), its overlay (on, so its block shows), broadcast
// (quality 3), chat, account (signed out, a short password, offline),
// feedback, about and profile (the gallery, the scale at 1.25).

#include <memory>
#include <string>

#include "art/art.h"
#include "imgui.h"
#include "scenario/demo_scenarios.h"
#include "scenario/scenario.h"
#include "theme/theme.h"
#include "ui/settings/settings_window.h"

namespace scenario {

namespace {

struct Window {
  state::Settings s;  // App's copy in the program
  ui::SettingsState st;
  art::ArtCache art;
};

void draw_settings(uictx::Context& ctx, Window& w, std::uint8_t tab, int frame) {
  auto& s = w.s;
  auto& st = w.st;
  if (frame == 0) {
    st.settings_tab = tab;
    s.output_device = "Наушники Bluetooth";
    s.vox_enabled = tab == 1;
    s.vox_threshold = 0.12f;
    s.noise_suppression = tab != 1;  // the warning is for VOX without suppression
    st.mic_peak = 0.06f;
    s.mute_key = "ControlRight";
    s.deafen_key = "F8";
    s.overlay_enabled = true;
    s.stream_quality = 3;
    s.nickname = "Анна";
    s.bio = tab == 2 ? "Лётчик, играю по вечерам" : "";
    s.ui_scale = tab == 2 ? 1.25f : 1.0f;
  }
  ui::SettingsWindowInputs in;
  in.area_height = ImGui::GetIO().DisplaySize.y;
  in.accent = theme::accent();
  in.settings = &s;
  in.input_devices = {"Встроенный микрофон", "USB-микрофон"};
  in.output_devices = {"Встроенные динамики", "HDMI"};
  in.mic_level = 0.05f;
  in.delay = ui::VoiceDelayFigures{14, 32, 80, 60, 20, 136, 1'000};
  in.now_ms = 2'000;
  in.theme_code = 2;
  in.hotkey_error = "«ControlRight» уже занята другой функцией";
  in.account.connected = false;
  in.account.login_email = "anna@mail.test";
  in.account.login_password = "коротки";
  in.account.domain = "ладакс.рф";
  if (tab == 2)
    for (std::string_view name : art::ART_NAMES)
      if (name.starts_with("ava_")) in.profile.gallery.push_back({std::string(name), w.art.texture(ctx, name)});
  ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
  const auto out = ui::draw_settings_window(ctx, ui::decide_settings_window(st, in), st);
  for (const auto& c : out.live) ui::store_live_change(s, c);
  st.mic_peak = 0.06f;  // held, so the picture shows the warning whatever the frame count
}

}  // namespace

void register_settings_scenarios() {
  const std::pair<const char*, std::uint8_t> sections[] = {
      {"settings_sound", 0},     {"settings_microphone", 1}, {"settings_notifications", 7},
      {"settings_controls", 5},  {"settings_overlay", 6},    {"settings_broadcast", 4},
      {"settings_chat", 8},      {"settings_account", 9},    {"settings_feedback", 3},
      {"settings_about", 10},    {"settings_profile", 2}};
  for (const auto& [name, tab] : sections) {
    auto w = std::make_shared<Window>();
    register_scenario(Scenario{name,
                               [w, tab = tab](uictx::Context& ctx, int f) { draw_settings(ctx, *w, tab, f); }, std::nullopt,
                               {}, {}});
  }
}

}  // namespace scenario
