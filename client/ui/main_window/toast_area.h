#pragma once
// The two floating chips over the main window: the copy toast (bottom
// centre, "✓  text", clicks pass through it to what lies behind) and the
// video grid's stream-sound chip (one broadcaster's sound button and
// volume). Each is an ImGui window the caller has placed; these give it
// its frame style and body. GUI thread.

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

// The stream-sound chip of broadcaster `view.user_id` at `at` (screen
// points, top left), over the other windows: frame margins 5 and 3, fill
// RGB(35,39,48), radius 6, the controls in one row.
StreamSoundIntents show_tile_area(uictx::Context& ctx, ImVec2 at, const StreamSoundView& view);

}  // namespace ui
