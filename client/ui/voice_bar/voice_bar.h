#pragma once
// The voice bar at the bottom of the main window:
// reconnecting, a text-only room, off air, voice activation, or the
// hold-to-talk button with the level bar and the on-air indicator; the
// connection indicator at its right end. The decide is pure (the
// voice-delay cells and the clock come in as values); the draw drives App's
// on-screen push-to-talk flag; the round buttons at the foot of the
// channel column are ui::draw_voice_bar (voice_controls.h). GUI thread.

#include <cstdint>
#include <optional>
#include <string>

#include "state/shared/snapshot.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "uictx/context.h"

namespace ui {

inline constexpr std::uint32_t kVoiceStatsFreshMs = 5'000;
inline constexpr std::uint32_t kVoiceDelayRedAboveMs = 250;
// The hold button's least height: the tallest item of the bar's row, so the
// row's height in the push-to-talk form.
inline constexpr float kPttHoldButtonHeight = 40;
// The bottom panel: its margins, the gap above the bar and the bar's row,
// whose tallest item is the hold button (74 points with the theme's spacing).
inline constexpr float kPttBarTopGap = 4;
inline constexpr float kPttBarHeight =
    2 * theme::SPACING.window_margin + kPttBarTopGap + theme::SPACING.item_y + kPttHoldButtonHeight;

// The voice mixer's published delay figures, each read once (values of two
// publications may mix). `published_at` 0: nothing published yet.
struct VoiceDelayFigures {
  std::uint32_t avg_lateness = 0, p95_lateness = 0, buffer_fill = 0, buffer_target = 0, output_buffer = 0, total = 0,
                published_at = 0;
};

// Fresh: stamped (≠ 0) and at most 5,000 ms old, the age taken modulo 2^32
// so a stamp from the future counts as old.
bool voice_stats_fresh(std::uint32_t stamp, std::uint32_t now_ms);

struct ConnectionStatsView {
  std::string hover;  // "Соединение установлено[ · N мс]"
  bool delay_shown = false;
  std::string delay_text;  // "голос N мс"
  theme::Colour delay_colour;
  std::string delay_hover;
};
ConnectionStatsView decide_connection_stats(std::optional<std::uint32_t> rtt_ms, const VoiceDelayFigures& delay,
                                            std::uint32_t now_ms);

enum class PttVariant : unsigned char { Reconnecting, TextOnly, OffAir, Vox, PushToTalk };

struct PttBarInputs {
  bool vox_enabled = false;  // VoicePrefs::vox_enabled
  float mic_level = 0;       // linear, 0..1
  VoiceDelayFigures delay;
  std::uint32_t now_ms = 0;  // the mixer's monotonic clock (audio::now_ms)
  theme::Colour accent = theme::Palette::TEXT;
};

// The line for a microphone the sound server would not open, with its
// cause: "Нет звука: микрофон не открылся (звуковой сервер недоступен)".
std::string mic_failure_line(const std::string& cause);

struct PttBarView {
  PttVariant variant = PttVariant::OffAir;
  std::string title;  // the variant's strong label
  theme::Colour title_colour;
  float title_size = 13;  // 0: the default size
  std::string subtitle;   // muted, 11 points; may be empty
  // Push-to-talk: the button's label, its colour and fill.
  std::string button_label;
  theme::Colour button_text, button_fill;
  float level = 0;
  float level_width = 0;  // 0: no level bar
  // The on-air indicator (voice activation and push-to-talk).
  bool indicator = false;
  std::string indicator_text;
  theme::Colour indicator_colour;
  float indicator_size = 13;
  bool indicator_strong = false;
  // The indicator tells the microphone's failure instead (registered as
  // "ptt_mic_failure"): on air, nothing of the user's is heard.
  bool mic_failed = false;
  ConnectionStatsView stats;
};

// The room of the current channel id exists and has no voice.
bool in_text_only_room(const state::StateSnapshot& snapshot);
PttBarView decide_ptt_bar(const state::StateSnapshot& snapshot, const PttBarInputs& in);

// The hold rule: pressed on the button (ImGui's active item), kept while
// the primary button stays down anywhere.
bool ptt_hold(bool button_active, bool primary_down);

// Draws the row and returns the on-screen push-to-talk flag for this frame
// (false in every variant but push-to-talk).
bool draw_reconnect_ptt_banner(uictx::Context& ctx, const PttBarView& view);
void connection_stats_tooltip(uictx::Context& ctx, const ConnectionStatsView& view);

// The bar inside the main window's bottom panel: the gap above it, the
// row, registered as "ptt_bar"; the on-screen push-to-talk flag as above.
bool draw_ptt_bar(uictx::Context& ctx, const PttBarView& view);

}  // namespace ui
