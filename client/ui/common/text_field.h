#pragma once
// ImGui text fields bound to a std::string (grown through ImGui's
// resize callback, so there is no length limit). GUI thread.

#include <string>

#include "imgui.h"

namespace ui {

bool text_field(const char* id, const char* hint, std::string& text, ImGuiInputTextFlags flags = 0);
// The same for a multi-line field of the given size.
bool text_area(const char* id, std::string& text, ImVec2 size, ImGuiInputTextFlags flags = 0);

}  // namespace ui
