#pragma once
// The settings window's own state, held by App.

#include <cstdint>

namespace ui {

struct SettingsState {
  std::uint8_t settings_tab = 0;  // the selected section's stored index; kept across openings
  float mic_peak = 0;             // the microphone's decaying peak
};

}  // namespace ui
