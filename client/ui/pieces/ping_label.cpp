/*
 * Turns a ping time and a reachability flag into text, colour and font, then draws them as one
 * coloured text. Both decide functions share the same colour scale but differ in which input wins
 * and in what they show when nothing is known.
 */
#include "ui/pieces/ping_label.h"

#include "imgui.h"
#include "theme/theme.h"

namespace ui {

theme::Colour ping_colour(std::uint32_t ms) {
  if (ms < 60) return theme::Palette::ONLINE;
  if (ms < 150) return theme::Palette::WARN;
  return theme::Palette::DANGER;
}

PingLabelView decide_ping_label(std::optional<std::uint32_t> ping_ms, std::optional<bool> reachable) {
  // An unset `reachable` does not equal false, so only a known failure lands here; it is tested
  // first so that an old time cannot hide it.
  if (reachable == false) return {"офлайн", theme::Palette::DANGER, 13, false};
  if (!ping_ms) return {"пинг…", theme::Palette::MUTED, 13, false};
  return {std::to_string(*ping_ms) + " мс", ping_colour(*ping_ms), 0, true};
}

PingLabelView decide_server_ping_label(std::optional<std::uint32_t> ping_ms, std::optional<bool> reachable,
                                       std::optional<std::uint32_t> lan_number) {
  if (lan_number) return {"LAN · " + std::to_string(*lan_number), theme::Palette::ONLINE, 11, false};
  if (reachable == false) return {"офлайн?", theme::Palette::MUTED, 11, false};
  if (ping_ms) return {std::to_string(*ping_ms) + " мс", ping_colour(*ping_ms), 11, false};
  return {"", theme::Palette::MUTED, 11, false};
}

void draw_ping_label(uictx::Context&, const PingLabelView& v) {
  const float size = v.size > 0 ? v.size : theme::text_size(theme::TextStyle::Body);
  ImGui::PushFont(theme::font(size, v.strong));
  ImGui::TextColored(theme::im4(v.colour), "%s", v.text.c_str());
  ImGui::PopFont();
}

}  // namespace ui
