#pragma once
// The settings window's own state, held by App.

#include <cstdint>
#include <optional>
#include <string>

namespace ui {

struct SettingsState {
  std::uint8_t settings_tab = 0;  // the selected section's stored index; kept across openings
  float mic_peak = 0;             // the microphone's decaying peak
  // The shown section's height as last drawn (points): the window is as tall
  // as its section (or the list of sections), up to the area's height.
  float content_height = 0;
  // The nickname field's text while it is blank: the stored name stays
  // what it was (nothing is saved) and the field says why. Dropped when
  // the window closes or a real name is typed.
  std::optional<std::string> nickname_draft;
};

}  // namespace ui
