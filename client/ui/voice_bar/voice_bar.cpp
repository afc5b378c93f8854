// The reconnect and push-to-talk bar and its connection indicator.

#include "ui/voice_bar/voice_bar.h"

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/common/helpers.h"
#include "ui/pieces/level_bar.h"
#include "uictx/internals.h"

namespace ui {

namespace {
namespace ic = theme::icon;
constexpr float kDefaultSize = 0;

// Moves the cursor `dy` below the top of the current row for an item placed
// on the row's vertical middle. ImGui would otherwise count the whole row's
// height again from the lowered cursor, and the bar would claim `dy` more
// height than it draws (its panel then scrolls); the line keeps only what is
// left of the row below the item's top.
void lower_on_row(float row_top, float dy, float row_h) {
  if (dy <= 0) return;
  ImGui::SetCursorPosY(row_top + dy);
  uictx::set_current_line_height(std::max(0.0f, row_h - dy));
}

void text_at(const std::string& t, theme::Colour c, float size, bool strong) {
  ImFont* f = size > 0 ? theme::font(size, strong) : (strong ? theme::font(ImGui::GetFontSize(), true) : nullptr);
  if (f) ImGui::PushFont(f);
  ImGui::TextColored(theme::im4(c), "%s", t.c_str());
  if (f) ImGui::PopFont();
}

// An arc turning once a second, one text line high.
void spinner(uictx::Context& ctx) {
  const float r = ImGui::GetTextLineHeight() / 2 - 1;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(2 * r + 2, 2 * r + 2));
  const ImVec2 c(at.x + r + 1, at.y + r + 1);
  const float a = static_cast<float>(std::fmod(ImGui::GetTime(), 1.0) * 2 * 3.14159265);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PathArcTo(c, r, a, a + 4.2f, 16);
  dl->PathStroke(theme::im(theme::accent()), 0, 2);
  uictx::register_item(ctx, "ptt_spinner");
  ctx.repaint().request_repaint_after(ctx.viewport(), 0.033);
}
}  // namespace

bool voice_stats_fresh(std::uint32_t stamp, std::uint32_t now_ms) {
  return stamp != 0 && static_cast<std::uint32_t>(now_ms - stamp) <= kVoiceStatsFreshMs;
}

ConnectionStatsView decide_connection_stats(std::optional<std::uint32_t> rtt_ms, const VoiceDelayFigures& d,
                                            std::uint32_t now_ms) {
  ConnectionStatsView v;
  v.hover = "Соединение установлено";
  if (rtt_ms) v.hover += " · " + std::to_string(*rtt_ms) + " мс";
  if (!voice_stats_fresh(d.published_at, now_ms)) return v;
  v.delay_shown = true;
  v.delay_text = "голос " + std::to_string(d.total) + " мс";
  v.delay_colour = d.total > kVoiceDelayRedAboveMs ? theme::Palette::DANGER : theme::Palette::MUTED;
  auto n = [](std::uint32_t x) { return std::to_string(x); };
  v.delay_hover = "Задержка голоса по слагаемым:\n· опоздание в сети " + n(d.avg_lateness) + " мс в среднем (" +
                  n(d.p95_lateness) + " мс у 95% кадров)\n· буфер дрожания " + n(d.buffer_fill) +
                  " мс, цель адаптива " + n(d.buffer_target) + " мс\n· сам кадр 20 мс + буфер вывода " +
                  n(d.output_buffer) +
                  " мс\n\nОпоздание считается сверх САМОЙ БЫСТРОЙ доставки: часы устройств не синхронизированы, "
                  "абсолютный пробег пакета не измерить — поэтому итог честная НИЖНЯЯ оценка.";
  return v;
}

bool in_text_only_room(const state::StateSnapshot& s) {
  if (!s.current_channel) return false;
  for (const auto& r : s.room_list)
    if (r.id == *s.current_channel) return !r.voice;
  return false;
}

std::string mic_failure_line(const std::string& cause) { return "Нет звука: микрофон не открылся (" + cause + ")"; }

PttBarView decide_ptt_bar(const state::StateSnapshot& s, const PttBarInputs& in) {
  PttBarView v;
  v.stats = decide_connection_stats(s.rtt_ms, in.delay, in.now_ms);
  const std::string chat(ic::CHAT_CIRCLE.utf8);
  if (s.desired_label) {
    v.variant = PttVariant::Reconnecting;
    v.title = "  Переподключаюсь к «" + truncate_chars(*s.desired_label, 26) + "»";
    v.title_colour = in.accent;
    v.subtitle = "голос и трансляция включатся сами, когда вернёмся";
    return v;
  }
  if (in_text_only_room(s)) {
    v.variant = PttVariant::TextOnly;
    v.title = chat + "  Комната без голоса";
    v.title_colour = theme::Palette::WARN;
    v.subtitle = "здесь только переписка — голос не передаётся";
    return v;
  }
  if (!s.self_voice_active) {
    v.variant = PttVariant::OffAir;
    v.title = chat + "  Эфир выключен";
    v.title_colour = theme::Palette::MUTED;
    return v;
  }
  v.level = in.mic_level;
  v.indicator = true;
  if (s.self_speaking) {
    v.indicator_text = std::string(ic::MICROPHONE.utf8) + " В ЭФИРЕ";
    v.indicator_colour = theme::Palette::ONLINE;
    v.indicator_size = 17;
    v.indicator_strong = true;
  } else {
    v.indicator_text = std::string(ic::MICROPHONE_SLASH.utf8) + " молчание";
    v.indicator_colour = theme::Palette::MUTED;
    v.indicator_size = 13;
  }
  if (s.mic_failure) {
    v.mic_failed = true;
    v.indicator_text = std::string(ic::MICROPHONE_SLASH.utf8) + " " + mic_failure_line(*s.mic_failure);
    v.indicator_colour = theme::Palette::DANGER;
    v.indicator_size = 13;
    v.indicator_strong = false;
  }
  if (in.vox_enabled) {
    v.variant = PttVariant::Vox;
    v.title = "VOX";
    v.title_colour = in.accent;
    v.title_size = kDefaultSize;
    v.level_width = 160;
    return v;
  }
  v.variant = PttVariant::PushToTalk;
  v.title.clear();
  v.level_width = 120;
  if (s.self_speaking) {
    v.button_label = "ГОВОРИ — тебя слышат";
    v.button_text = theme::Palette::PANEL;
    v.button_fill = in.accent;
  } else {
    v.button_label = "ДЕРЖИ И ГОВОРИ";
    v.button_text = theme::Palette::TEXT;
    v.button_fill = theme::Palette::HOVER;
  }
  return v;
}

bool ptt_hold(bool button_active, bool primary_down) { return button_active && primary_down; }

namespace {
float small_text_width(const std::string& t) {
  ImFont* small = theme::font(11);
  if (small) ImGui::PushFont(small);
  const float w = ImGui::CalcTextSize(t.c_str()).x;
  if (small) ImGui::PopFont();
  return w;
}

// The width the connection stats take at the row's right end.
float connection_stats_width(const ConnectionStatsView& v) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float dot = theme::kStatusDotSide;  // the dot's own square, not the text's line
  float total = dot + spacing + small_text_width("связь");
  if (v.delay_shown) total += 12 + spacing + small_text_width(v.delay_text);
  return total;
}

// On the current row (`row_h` high), right-aligned, `dy` below the row's top.
void draw_connection_stats(uictx::Context& ctx, const ConnectionStatsView& v, float dy, float row_h) {
  // Drawn right to left from the row's right end: the dot, "связь", the delay.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float total = connection_stats_width(v);
  // In screen points: SameLine's own offset counts from an enclosing
  // group's left edge, which would push the dot past the window's end.
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  ImGui::SameLine();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(std::max(at.x, right - total), at.y));
  lower_on_row(ImGui::GetCursorPosY(), dy, row_h);
  if (v.delay_shown) {
    text_at(v.delay_text, v.delay_colour, 11, false);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", v.delay_hover.c_str());
    uictx::register_item(ctx, "voice_delay");
    ImGui::SameLine(0, spacing + 12);
  }
  text_at("связь", theme::Palette::MUTED, 11, false);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", v.hover.c_str());
  uictx::register_item(ctx, "conn_link");
  ImGui::SameLine();
  theme::status_dot(ctx, theme::Palette::ONLINE);
  uictx::register_item(ctx, "conn_dot");
}
}  // namespace

void connection_stats_tooltip(uictx::Context& ctx, const ConnectionStatsView& v) { draw_connection_stats(ctx, v, 0, 0); }

bool draw_reconnect_ptt_banner(uictx::Context& ctx, const PttBarView& v) {
  bool held = false;
  // Every item sits on the row's vertical middle; the hold button is the tallest.
  const float row_top = ImGui::GetCursorPosY();
  const float row_h = v.variant == PttVariant::PushToTalk ? kPttHoldButtonHeight : ImGui::GetFrameHeight();
  auto centre = [&](float h) { lower_on_row(row_top, std::max(0.0f, (row_h - h) / 2), row_h); };
  auto line_of = [](float size) {
    ImFont* f = size > 0 ? theme::font(size) : nullptr;
    return f ? f->FontSize : ImGui::GetTextLineHeight();
  };
  ImGui::BeginGroup();
  switch (v.variant) {
    case PttVariant::Reconnecting:
      spinner(ctx);
      ImGui::SameLine();
      [[fallthrough]];
    case PttVariant::TextOnly:
    case PttVariant::OffAir:
      text_at(v.title, v.title_colour, v.title_size, true);
      uictx::register_item(ctx, "ptt_title");
      if (!v.subtitle.empty()) {
        // The subtitle gives way when it would push the connection stats
        // past the window's edge (a long channel name in a narrow window).
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
        const float room = right - (ImGui::GetItemRectMax().x + spacing) - spacing - connection_stats_width(v.stats);
        if (small_text_width(v.subtitle) <= room) {
          ImGui::SameLine();
          centre(line_of(11));
          text_at(v.subtitle, theme::Palette::MUTED, 11, false);
          uictx::register_item(ctx, "ptt_subtitle");
        }
      }
      break;
    case PttVariant::Vox:
      text_at(v.title, v.title_colour, v.title_size, true);
      uictx::register_item(ctx, "ptt_title");
      break;
    case PttVariant::PushToTalk: {
      ImGui::PushStyleColor(ImGuiCol_Button, theme::im(v.button_fill));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme::im(v.button_fill));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme::im(v.button_fill));
      ImGui::PushStyleColor(ImGuiCol_Text, theme::im(v.button_text));
      ImFont* strong = theme::font(ImGui::GetFontSize(), true);
      if (strong) ImGui::PushFont(strong);
      const ImVec2 label = ImGui::CalcTextSize(v.button_label.c_str());
      const ImVec2 pad = ImGui::GetStyle().FramePadding;
      // "###": the id is the suffix alone. The label changes when the
      // engine reports speaking, and a label-derived id would end the press
      // (and the hold) the moment the voice starts.
      ImGui::Button((v.button_label + "###ptt_hold").c_str(),
                    ImVec2(std::max(200.0f, label.x + 2 * pad.x), std::max(kPttHoldButtonHeight, label.y + 2 * pad.y)));
      if (strong) ImGui::PopFont();
      ImGui::PopStyleColor(4);
      held = ptt_hold(ImGui::IsItemActive(), ImGui::IsMouseDown(ImGuiMouseButton_Left));
      uictx::register_item(ctx, "ptt_hold");
      break;
    }
  }
  if (v.level_width > 0) {
    ImGui::SameLine();
    centre(kLevelBarHeight);
    draw_level_bar(ctx, v.level, v.level_width, false, 0);
    uictx::register_item(ctx, "ptt_level");
  }
  if (v.indicator) {
    ImGui::SameLine(0, ImGui::GetStyle().ItemSpacing.x + 12);
    centre(line_of(v.indicator_size));
    text_at(v.indicator_text, v.indicator_colour, v.indicator_size, v.indicator_strong);
    uictx::register_item(ctx, v.mic_failed ? "ptt_mic_failure" : "ptt_on_air");
  }
  ImGui::EndGroup();
  draw_connection_stats(ctx, v.stats, std::max(0.0f, (row_h - line_of(11)) / 2), row_h);
  return held;
}

bool draw_ptt_bar(uictx::Context& ctx, const PttBarView& v) {
  ImGui::Dummy(ImVec2(1, kPttBarTopGap));
  ImGui::BeginGroup();
  const bool held = draw_reconnect_ptt_banner(ctx, v);
  ImGui::EndGroup();
  uictx::register_item(ctx, "ptt_bar");
  return held;
}

}  // namespace ui
