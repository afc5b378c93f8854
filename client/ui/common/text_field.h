#pragma once
// ImGui text fields bound to a std::string (grown through ImGui's
// resize callback, so there is no length limit). GUI thread.

#include <string>

#include "imgui.h"

namespace ui {

bool text_field(const char* id, const char* hint, std::string& text, ImGuiInputTextFlags flags = 0);
// A multi-line field wraps its words: ui::wrapped_text_area (wrap_field.h).

}  // namespace ui
