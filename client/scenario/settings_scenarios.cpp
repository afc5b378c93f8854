// "settings_sound", "settings_microphone" and "settings_notifications": the
// settings window on its sound section (a chosen device that has gone, the
// delay readout), on its microphone section (VOX on, the threshold above the
// microphone's peak, so the warning shows) and on its notifications.

#include <memory>
#include <string>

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
};

void draw_settings(uictx::Context& ctx, Window& w, std::uint8_t tab, int frame) {
  auto& s = w.s;
  auto& st = w.st;
  if (frame == 0) {
    st.settings_tab = tab;
    s.output_device = "Наушники Bluetooth";
    s.vox_enabled = tab == 1;
    s.vox_threshold = 0.12f;
    st.mic_peak = 0.06f;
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
  ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
  const auto out = ui::draw_settings_window(ctx, ui::decide_settings_window(st, in), st);
  for (const auto& c : out.live) ui::store_live_change(s, c);
  st.mic_peak = 0.06f;  // held, so the picture shows the warning whatever the frame count
}

}  // namespace

void register_settings_scenarios() {
  const std::pair<const char*, std::uint8_t> sections[] = {
      {"settings_sound", 0}, {"settings_microphone", 1}, {"settings_notifications", 7}};
  for (const auto& [name, tab] : sections) {
    auto w = std::make_shared<Window>();
    register_scenario(Scenario{name,
                               [w, tab = tab](uictx::Context& ctx, int f) { draw_settings(ctx, *w, tab, f); }, std::nullopt,
                               {}, {}});
  }
}

}  // namespace scenario
