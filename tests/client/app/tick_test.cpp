// The loop's tick between frames: whether a frame has to be built, when the
// next tick comes, and the cadence steps it runs without a frame.

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "app/tick.h"
#include "app_rig.h"
#include "deeplink/join_request.h"
#include "ui/pieces/level_bar.h"

namespace {

using testapp::AppRig;

// Full scale is step 24 over 60 dB, so a step is 2.5 dB: 0.01 is -40 dB, 20 dB above the floor,
// and 20 / 2.5 gives 8. The table also fixes the ends: NaN and levels under the floor count as
// step 0, while a level over 1.0 gets step 25, a change of its own. 0.57 and 0.60 are less than
// half a decibel apart but must fall in different steps, because the bar turns red between them.
TEST(LevelStep, StepsOfTheBarsSixtyDecibels) {
  struct Case {
    const char* name;
    float level;
    int step;
  };
  const Case cases[] = {{"silence", 0.0f, 0},          {"NaN", std::nanf(""), 0},
                        {"below -60 dB", 0.0005f, 0},  {"-40 dB", 0.01f, 8},
                        {"-6 dB", 0.5f, 22},           {"just under the red", 0.57f, 22},
                        {"the red", 0.60f, 23},        {"-2 dB", 0.80f, 24},
                        {"full scale", 1.0f, 24},
                        {"over full scale", 1.5f, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::level_step(c.level), c.step);
  }
}

TEST(LevelStep, LevelsInOneStepDrawTheSameColourAndBarsUnderAStepApart) {
  // Sweeping the level: two levels of one step never differ in colour, and
  // their fills never by a step's width or more; a step's change is the
  // only change a frame has to show.
  constexpr float kWidth = 340;
  // About -66 dB, so the sweep starts below the bar's floor. From then on this holds the first
  // level seen in the current step, not the previous sample: neighbouring samples are 0.05 dB
  // apart and differ by about 0.28 of the 340 units, which would pass with far coarser steps too.
  float prev_level = 0.0005f;
  for (float db = -66; db <= 3; db += 0.05f) {
    const float level = std::pow(10.0f, db / 20);
    const auto a = ui::decide_level_bar(prev_level, kWidth, false, 0, theme::Palette::ONLINE);
    const auto b = ui::decide_level_bar(level, kWidth, false, 0, theme::Palette::ONLINE);
    if (app::level_step(prev_level) == app::level_step(level)) {
      SCOPED_TRACE(db);
      EXPECT_EQ(a.fill, b.fill);
      EXPECT_LT(std::abs(a.fill_width - b.fill_width), kWidth / app::kLevelSteps);
    } else {
      prev_level = level;
    }
  }
}

// A difference between the shown and the current figures decides whether a frame is built; the
// deadlines and polling rates decide when the next tick comes. The two are independent: new delay
// figures ask for a frame and a tick in 0.25 s, while stale ones ask for a frame but leave the
// tick at 1 s, since the rate follows the current figures.
TEST(PlanTick, AFrameOnlyForWhatChangedAndTheNextTickAtTheEarliestDeadline) {
  app::OutsideFigures quiet;
  quiet.level_step = 0;
  // Changes one field of the quiet figures. Used for the current side alone, it leaves the shown
  // side quiet, so the field under test is the single difference between them.
  auto with = [&](auto f) {
    app::OutsideFigures o = quiet;
    f(o);
    return o;
  };
  struct Case {
    const char* name;
    app::TickInputs in;
    bool pass, away, update;
    double next_in;  // from now
  };
  auto base = [&] {
    app::TickInputs in;
    // With these times away falls due at 90 + 300 = 390 and the update check at 0 + 300 = 300.
    // Both lie far behind the join poll at 101, so a row expects 1.0 unless it brings something
    // nearer.
    in.now = 100;
    in.wall_ms = 1'000'000;
    in.online = true;
    in.away_armed = true;
    in.last_input_at = 90;
    in.update_check_at = 0;
    in.shown = in.current = quiet;
    return in;
  };
  auto c = [&](auto f) {
    app::TickInputs in = base();
    f(in);
    return in;
  };
  // Away and the update check are planned one millisecond late: 299.6 s without input leave 0.4 s,
  // and the tick comes at 0.401, past the deadline and not a rounding error before it. A timer
  // text gets its exact time, 300 ms giving 0.3. A deadline already reached sets its flag and no
  // longer shortens the wait.
  const Case cases[] = {
      {"nothing changed, no capture: the join request's second", base(), false, false, false, 1.0},
      {"the level moved by a step", c([&](auto& in) { in.current = with([](auto& o) { o.level_step = 5; }); }), true,
       false, false, 1.0},
      {"the level came into view", c([&](auto& in) { in.shown.level_step = -1; }), true, false, false, 1.0},
      {"new voice-delay figures",
       c([&](auto& in) { in.current = with([](auto& o) { o.delay_published_at = 77; }); }), true, false, false, 0.25},
      {"the voice-delay figures went stale", c([&](auto& in) { in.shown.delay_published_at = 77; }), true, false, false,
       1.0},
      {"a broadcast stopped running", c([&](auto& in) { in.shown.broadcast_running = true; }), true, false, false, 1.0},
      {"spoke off air", c([&](auto& in) { in.current = with([](auto& o) { o.spoke_off_air_ms = 5; }); }), true, false,
       false, 1.0},
      {"the off-air warning ended", c([&](auto& in) { in.shown.spoke_recently = true; }), true, false, false, 1.0},
      {"capturing, voice off: the off-air line is watched four times a second", c([&](auto& in) {
         in.level_capturing = true;
         // -1 on both sides means no level is drawn, so the quarter second expected here can come
         // only from the off-air line. The later row with -1 and no such line falls back to a full
         // second.
         in.current.level_step = in.shown.level_step = -1;
         in.current.off_air_shown = in.shown.off_air_shown = true;
       }),
       false, false, false, 0.25},
      {"deafened from the hotkey", c([&](auto& in) { in.current = with([](auto& o) { o.deafened = true; }); }), true,
       false, false, 1.0},
      {"capturing: the level is read four times a second", c([](auto& in) { in.level_capturing = true; }), false, false,
       false, 0.25},
      {"capturing, the level moves: eight", c([](auto& in) {
         in.level_capturing = true;
         // A moving level halves the 0.25 s of plain capturing to 0.125 s. Looking more often asks
         // for no frame by itself, because shown and current still agree.
         in.level_live = true;
       }),
       false, false, false, 0.125},
      {"capturing, no level shown", c([](auto& in) {
         in.level_capturing = true;
         in.current.level_step = in.shown.level_step = -1;
       }),
       false, false, false, 1.0},
      {"a room's timer text is due", c([](auto& in) { in.text_change_ms = in.wall_ms; }), true, false, false, 1.0},
      {"a room's timer text in 300 ms", c([](auto& in) { in.text_change_ms = in.wall_ms + 300; }), false, false, false,
       0.3},
      {"no input for 300 s: away now", c([](auto& in) { in.last_input_at = in.now - 300.5; }), false, true, false, 1.0},
      {"away in 0.4 s", c([](auto& in) { in.last_input_at = in.now - 299.6; }), false, false, false, 0.401},
      {"already away: no away deadline", c([](auto& in) {
         in.last_input_at = in.now - 299.6;
         // The same 0.4 s remain as in the row before, which gave 0.401. Disarmed, the deadline
         // must not count, or the loop would wake for nothing.
         in.away_armed = false;
       }),
       false, false, false, 1.0},
      {"the update check is due", c([](auto& in) { in.update_check_at = in.now - 300.2; }), false, false, true, 1.0},
      {"the update check in 0.5 s", c([](auto& in) { in.update_check_at = in.now - 299.5; }), false, false, false,
       0.501},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const app::TickPlan p = app::plan_tick(k.in);
    EXPECT_EQ(p.pass, k.pass);
    EXPECT_EQ(p.away, k.away);
    EXPECT_EQ(p.update_check, k.update);
    EXPECT_NEAR(p.next_at - k.in.now, k.next_in, 1e-6);
  }
}

TEST(NextLocalMidnight, TheStartOfTheNextLocalDay) {
  for (std::int64_t now_s : {std::int64_t{1'700'000'000}, std::int64_t{1'711'846'800}, std::int64_t{1'735'689'599}}) {
    SCOPED_TRACE(now_s);
    // The 123 ms put the input inside a second, so a result that merely added whole seconds to it
    // would fail the check on m % 1000.
    const std::int64_t m = app::next_local_midnight_ms(now_s * 1000 + 123);
    ASSERT_GT(m, now_s * 1000);
    // 25 hours and not 24: a local day is an hour longer when the clocks go back.
    EXPECT_LE(m - now_s * 1000, 25 * 3'600'000);
    const std::time_t at = static_cast<std::time_t>(m / 1000), before = at - 1, now_t = static_cast<std::time_t>(now_s);
    std::tm a{}, b{}, n{};
    localtime_r(&at, &a);
    localtime_r(&before, &b);
    localtime_r(&now_t, &n);
    EXPECT_EQ(a.tm_hour * 3600 + a.tm_min * 60 + a.tm_sec, 0);
    EXPECT_EQ(m % 1000, 0);
    EXPECT_EQ(b.tm_mday, n.tm_mday);  // the second before it is still today
  }
}

// The application object's tick: it never builds a frame itself; it asks for one
// only when what the last frame showed changed, and runs the cadence steps.
TEST(AppTick, AQuietConnectedWindowAsksForNoFrame) {
  AppRig r;
  r.connect_state();
  r.state->change_without_repaint([](state::State& s) { s.self_voice_active = true; });
  r.session().skip_auto_connect();
  std::uint64_t wall = 1'000'000;
  // The wall clock stands still, so no text that depends on it can come due during the ticks
  // below.
  r.seams().wall_clock_ms = [&] { return wall; };
  r.frame();
  r.frame();
  // Takes out the commands queued by the setup and the two frames, so that the empty queue after
  // the loop speaks for the ticks alone.
  r.drain();
  // The frame itself asks for no timed repaint.
  EXPECT_FALSE(r.ui.shared().repaint->next_deadline().has_value());
  r.ui.clear_repaints();
  const auto frames = r.app->frame_no;
  double now = r.ui.now();
  for (int i = 0; i < 20; ++i) {
    const double next = r.app->tick(r.ui.ctx(), now);
    EXPECT_NEAR(next - now, app::kJoinPollS, 1e-9);  // no capture yet: once a second
    // Each tick runs at the time the previous one returned, as a loop following the plan would.
    // Twenty rounds cover about 20 s, well short of the 300 s for away.
    now = next;
  }
  EXPECT_TRUE(r.ui.repaints().empty());
  EXPECT_TRUE(r.drain().empty());
  EXPECT_EQ(r.app->frame_no, frames);

  // The microphone comes alive: one frame for the level's new step, then
  // none while it stays within the step.
  r.level->store(0.5f);
  const double next = r.app->tick(r.ui.ctx(), now);
  EXPECT_EQ(r.ui.repaints().size(), 1u);
  EXPECT_NEAR(next - now, app::kLevelLivePollS, 1e-9);
  // The frame records the step it drew. Without it the next tick would still compare with the
  // older figures and ask again, even for 0.51, which lies in the same step 22 as 0.5.
  r.frame();
  r.ui.clear_repaints();
  r.level->store(0.51f);
  r.app->tick(r.ui.ctx(), now + 0.125);
  EXPECT_TRUE(r.ui.repaints().empty());
  // 0.05 is about -26 dB, 34 dB above the floor or some 13.6 steps, far from step 22.
  r.level->store(0.05f);
  r.app->tick(r.ui.ctx(), now + 0.25);
  EXPECT_EQ(r.ui.repaints().size(), 1u);
}

TEST(AppTick, AwayAndTheUpdateCheckRunWithoutAFrame) {
  AppRig r;
  r.connect_state();
  r.session().skip_auto_connect();
  r.frame();
  r.drain();
  const auto frames = r.app->frame_no;
  // The first frame's input and the clock's start: away is due 300 s after
  // the one, the update check 300 s after the other.
  const double input_at = r.session().last_input_at(), check_at = r.session().update_check_at();
  // The steps below rely on this order: the update check has to fall due while away is still
  // ahead, so that each can be seen alone.
  ASSERT_LT(check_at, input_at);
  // Nothing due yet: the next tick is the join request's second.
  EXPECT_NEAR(r.app->tick(r.ui.ctx(), check_at + 10) - (check_at + 10), 1.0, 1e-9);
  EXPECT_TRUE(r.drain().empty());
  // Just before the deadlines the tick lands on the first of them.
  EXPECT_NEAR(r.app->tick(r.ui.ctx(), check_at + 299.9), check_at + 300.001, 1e-6);
  EXPECT_TRUE(r.drain().empty());
  // The update check, then away.
  auto sent = r.drain();
  const double next = r.app->tick(r.ui.ctx(), check_at + 300.001);
  EXPECT_EQ(r.drain_of<net::cmd::CheckUpdate>().size(), 1u);
  EXPECT_NEAR(next, std::min(input_at + 300.001, check_at + 301.001), 1e-6);  // away, or the join poll
  EXPECT_FALSE(r.session().auto_away());
  r.app->tick(r.ui.ctx(), input_at + 300.001);
  sent = r.drain();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<net::cmd::SetStatus>(sent[0]));
  EXPECT_EQ(std::get<net::cmd::SetStatus>(sent[0]).status, app::kStatusAway);
  EXPECT_TRUE(r.session().auto_away());
  EXPECT_EQ(r.app->frame_no, frames);
  // Once only.
  r.app->tick(r.ui.ctx(), input_at + 302);
  EXPECT_TRUE(r.drain().empty());
}

TEST(AppTick, AJoinRequestIsTakenAndAsksForAFrame) {
  AppRig r;
  r.session().skip_auto_connect();
  r.frame();
  r.ui.clear_repaints();
  // A poll that finds no request must stay silent; this makes the one repaint counted below the
  // request's own.
  r.app->tick(r.ui.ctx(), r.ui.now() + 1);
  EXPECT_TRUE(r.ui.repaints().empty());
  deeplink::write_join_request("talvorin://join?ch=%D0%A8&server=h:1");
  r.app->tick(r.ui.ctx(), r.ui.now() + 2);
  EXPECT_EQ(r.ui.repaints().size(), 1u);
  ASSERT_TRUE(r.session().pending_invite().has_value());
  // The file has to be gone, or the poll a second later would take the same invitation again.
  EXPECT_FALSE(std::filesystem::exists(deeplink::join_request_path()));
}

TEST(AppTick, ARoomTimerAsksForAFrameWhenItsTextChanges) {
  AppRig r;
  r.connect_state();
  std::uint64_t wall = 10'000'000;
  r.seams().wall_clock_ms = [&] { return wall; };
  r.state->change_without_repaint([&](state::State& s) {
    messages::RoomInfo room;
    room.id = 50;
    room.parent = 1;
    room.temp = true;
    room.expires_at = wall + 5 * 60'000 + 400;  // "6м" for 400 ms more
    s.room_list.push_back(room);
  });
  r.session().skip_auto_connect();
  r.frame();
  r.ui.clear_repaints();
  const double now = r.ui.now();
  const double next = r.app->tick(r.ui.ctx(), now);
  // 400 ms until the text changes and one more to be past it. The plan adds nothing to a text's
  // time, so the extra millisecond is already in the change time handed to it.
  EXPECT_NEAR(next - now, 0.401, 1e-6);
  EXPECT_TRUE(r.ui.repaints().empty());
  // The wall clock is separate from the UI clock and has to be moved by hand. 401 ms leave 299,999
  // ms, just under five minutes, so the rounded-up minute text drops from six to five.
  wall += 401;
  r.app->tick(r.ui.ctx(), next);
  EXPECT_EQ(r.ui.repaints().size(), 1u);
}

}  // namespace
