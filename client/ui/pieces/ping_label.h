#pragma once
// The two ping labels of a server entry: the picker's (13 points or bold
// with a time) and the servers section's short 11-point one. Pure decide,
// thin draw; GUI thread.

#include <cstdint>
#include <optional>
#include <string>

#include "theme/palette.h"
#include "uictx/context.h"

namespace ui {

struct PingLabelView {
  std::string text;
  theme::Colour colour = theme::Palette::MUTED;
  float size = 13;      // points; 0 = the theme's body size
  bool strong = false;
};

// By time: under 60 ms online green, 60-149 khaki, 150 and more danger.
theme::Colour ping_colour(std::uint32_t ms);
// "пинг…" until measured (or reachable without a time), "{} мс" bold in the
// time's colour, "офлайн" in danger when unreachable.
PingLabelView decide_ping_label(std::optional<std::uint32_t> ping_ms, std::optional<bool> reachable);
// 11 points: "LAN · {n}" in green on the local network, "офлайн?" muted when
// unreachable, "{} мс" by time, else empty.
PingLabelView decide_server_ping_label(std::optional<std::uint32_t> ping_ms, std::optional<bool> reachable,
                                       std::optional<std::uint32_t> lan_number);

void draw_ping_label(uictx::Context& ctx, const PingLabelView& view);
inline void draw_server_ping_label(uictx::Context& ctx, const PingLabelView& view) { draw_ping_label(ctx, view); }

}  // namespace ui
