#pragma once
// Word wrap for multi-line fields. ImGui 1.86's multi-line field breaks
// lines only at the text's own line breaks, so a field shows its text with
// "soft" breaks: blanks at the wrap points turned into line breaks in the
// buffer ImGui edits, and turned back into blanks in the text the caller
// keeps. Every multi-line field (the chat's entry, the feedback editor, the
// profile's "О себе:", the proxy's site list) wraps through these. GUI
// thread.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "imgui.h"

namespace uictx {
class Context;
}

namespace ui {

// Where `text` wraps at `width`: the positions of the blanks that end each
// wrapped line (a line breaks at its last blank that keeps it within the
// width; a word wider than the width stays whole on its own line; the
// text's own line breaks start new lines).
std::vector<std::size_t> soft_wrap_points(std::string_view text, float width,
                                          const std::function<float(std::string_view)>& width_of);
// An edit turned `before` into `after`: the wrap points before the edited
// span keep their place, those after it move with its change in length,
// those inside it are gone.
void shift_soft_breaks(std::vector<std::size_t>& points, std::string_view before, std::string_view after);

// The shown text with its wrap points back to blanks.
std::string unwrapped(std::string_view shown, const std::vector<std::size_t>& soft);

// An edit turned the shown text `before` into `now`: the wrap points follow
// it, and the text as the caller keeps it (no soft breaks) comes back.
std::string follow_edit(std::string_view now, std::vector<std::size_t>& soft, std::string_view before);

// Lays the shown buffer `buf` (of `len` bytes, holding `text` with the soft
// breaks `soft`) anew at `width`: the old soft breaks go back to blanks,
// the new ones become line breaks, `soft` becomes the new points. True
// when a point moved (ImGui must then reread its buffer).
bool lay_soft_breaks(char* buf, std::size_t len, std::vector<std::size_t>& soft, std::string_view text, float width,
                     const std::function<float(std::string_view)>& width_of);

// The inner width a multi-line field of outer width `width` wraps at: its
// frame padding and a scroll bar's room aside.
float wrap_width_of_field(float width);

// The width of a text in the current font.
float current_font_width(std::string_view t);

// A multi-line field bound to `text`, wrapping at its inner width. Its shown
// text and wrap points live in the context's UI memory under the field's
// id. `on_edit`, when given, runs on each edit before the wrap follows it
// (a length limit). True when the text changed.
bool wrapped_text_area(uictx::Context& ctx, const char* id, std::string& text, ImVec2 size,
                       ImGuiInputTextFlags flags = 0, ImGuiInputTextCallback on_edit = nullptr);

}  // namespace ui
