#pragma once
// The copy toast over the main window (bottom centre, "✓  text", clicks
// pass through it to what lies behind): an ImGui window the caller has
// placed; these give it its frame style and body. (The video grid's
// stream-sound chip is ui::draw_stream_sound_chip, ui/voice_bar.) GUI thread.

#include <cstdint>
#include <optional>
#include <string>

#include "imgui.h"
#include "ui/voice_bar/voice_controls.h"
#include "uictx/context.h"

namespace ui {

// The toast's one label: the check icon, two spaces, the text ("Текст
// скопирован" when none was given).
std::string copy_toast_label(const std::optional<std::string>& text);

// The toast's window flags: no decoration, no inputs (a click on its spot
// reaches the widget behind), never focused.
inline constexpr ImGuiWindowFlags kToastAreaFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs |
                                                   ImGuiWindowFlags_NoMove;

// The toast's body inside its frame: one 13-point label in the text colour.
void copy_toast(uictx::Context& ctx, const std::string& label);
// The area "copy_toast" at the window's bottom centre, 76 points up, in
// the toast's frame (margins 12 and 8, fill RGB(25,28,35), radius 10), with
// the body; registered as "copy_toast".
void show_toast_area(uictx::Context& ctx, const std::string& label);

}  // namespace ui
