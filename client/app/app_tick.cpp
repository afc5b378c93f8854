// App::tick: the loop's turn between frames (app/tick.h), and what a frame
// leaves for it to compare against.

#include <algorithm>

#include "app/app.h"
#include "app/voice_delay.h"
#include "audio/playback/mixer.h"
#include "audio/base/wire_clock.h"
#include "ui/channel_list/channel_rows.h"
#include "ui/chat/chat_panel.h"
#include "ui/voice_bar/voice_bar.h"
#include "uictx/queries.h"

namespace app {

namespace {
bool tick_online(const state::StateSnapshot& s) { return s.conn_status.kind() == state::ConnStatus::Kind::Connected; }

// What a frame shows of the cells other threads write, now.
OutsideFigures outside_figures(const CoreLink& core_, const Seams& seams, const state::StateSnapshot& s, bool settings_open,
                               const BroadcastWorker* worker) {
  OutsideFigures f;
  // The level shows in the push-to-talk bar while voice is on, and in the
  // settings window's meter.
  if (core_.voice_level && (settings_open || (tick_online(s) && s.self_voice_active)))
    f.level_step = level_step(core_.voice_level->load(std::memory_order_relaxed));
  const std::uint32_t stamp = audio::voice_delay_breakdown().published_at.load(std::memory_order_relaxed);
  if (ui::voice_stats_fresh(stamp, audio::now_ms())) f.delay_published_at = stamp;
  if (worker) f.broadcast_running = worker->running();
  if (core_.voice_prefs) {
    f.deafened = core_.voice_prefs->get(&state::VoicePrefs::deafened);
    f.vox = core_.voice_prefs->get(&state::VoicePrefs::vox_enabled);
    // The chat's voice-off line (ui::decide_chat_panel).
    if (tick_online(s) && !s.self_voice_active) {
      f.off_air_shown = true;
      f.spoke_off_air_ms = core_.voice_prefs->get(&state::VoicePrefs::spoke_off_air_ms);
      f.spoke_recently = ui::spoke_recently(static_cast<std::int64_t>(seams.wall_clock_ms()), f.spoke_off_air_ms);
    }
  }
  return f;
}

// The wall time when a text of the snapshot changes with the clock alone.
std::optional<std::int64_t> text_change_at(const state::StateSnapshot& s, std::int64_t wall_ms) {
  // "вчера" and the dates of messages, members and conversations move on at
  // midnight; a temporary room's timer as its remaining time crosses a unit.
  std::int64_t at = next_local_midnight_ms(wall_ms);
  for (const auto& r : s.room_list)
    if (auto in = ui::room_timer_change_in(r, wall_ms)) at = std::min(at, wall_ms + *in);
  return at;
}
}  // namespace

void App::step_shown(const state::StateSnapshot& s) {
  shown_figures_ = outside_figures(core_, seams, s, settings_open, broadcast.worker());
  shown_text_change_ = text_change_at(s, static_cast<std::int64_t>(seams.wall_clock_ms()));
}

double App::tick(uictx::Context& ctx, double now) {
  std::optional<state::StateSnapshot> held(snapshot_cache.begin_frame(*core_.state));
  const state::StateSnapshot& s = *held;
  const bool online = tick_online(s);

  const float level = core_.voice_level ? core_.voice_level->load(std::memory_order_relaxed) : 0.0f;
  if (level > 0) level_capturing_ = true;
  TickInputs in;
  in.now = now;
  in.wall_ms = static_cast<std::int64_t>(seams.wall_clock_ms());
  in.online = online;
  in.away_armed = online && s.own_status == kStatusOnline && !session.auto_away();
  in.last_input_at = session.last_input_at();
  in.update_check_at = session.update_check_at();
  in.level_capturing = level_capturing_;
  in.text_change_ms = shown_text_change_;
  in.shown = shown_figures_;
  in.current = outside_figures(core_, seams, s, settings_open, broadcast.worker());
  // Moving: above the threshold and in another step than at the last tick
  // (a steady tone is read no faster than a quiet room).
  in.level_live = level > kVoiceLevelFast && in.current.level_step != tick_level_step_;
  tick_level_step_ = in.current.level_step;
  // A key press between frames builds none; its notice does.
  if (auto unheard = keys.press_not_heard(s)) {
    main_window.show_notice(std::move(*unheard), now + kPttMutedNoticeS);
    ctx.repaint().request_repaint(ctx.viewport());
  }
  snapshot_cache.end_frame(std::move(*held));
  held.reset();

  const TickPlan plan = plan_tick(in);
  keys.renew_grace(ctx);
  apply_session(ctx, session.join_request_intake());
  if (plan.update_check) session.update_check(now);
  if (plan.away) session.go_away();
  if (plan.pass) ctx.repaint().request_repaint(ctx.viewport());
  return plan.next_at;
}

}  // namespace app
