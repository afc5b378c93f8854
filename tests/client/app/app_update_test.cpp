#include <gtest/gtest.h>

#include <filesystem>

#include "app_rig.h"
#include "hotkey/hook_state.h"
#include "hotkey/hotkey_config.h"
#include "hotkey/key_names.h"
#include "net/network.h"
#include "uictx/queries.h"

namespace {

using testapp::AppRig;

struct NoopWorker : app::BroadcastWorker {
  void stop() override {}
};

TEST(AppUpdate, FramesWithoutARevisionChangeBuildOneSnapshotAndSendNothing) {
  AppRig r;
  r.connect_state();
  r.session().skip_auto_connect();
  r.frame();
  EXPECT_EQ(r.app->snapshot_cache.builds(), 1u);
  r.drain();  // whatever the first frame sent
  r.frame();
  r.frame();
  EXPECT_EQ(r.app->snapshot_cache.builds(), 1u);
  EXPECT_TRUE(r.drain().empty());
  EXPECT_EQ(r.app->frame_no, 3u);
  // A change of the state is seen by the next frame.
  r.state->change_without_repaint([](state::State& s) { s.own_user = 2; });
  r.frame();
  EXPECT_EQ(r.app->snapshot_cache.builds(), 2u);
  EXPECT_EQ(r.session().seen_user(), 2u);
}

TEST(AppUpdate, ChannelPreferenceScopeFollowsTheSessionServer) {
  AppRig r;
  r.session().skip_auto_connect();
  r.app->settings.last_server = "  saved.test:7001 ";
  auto scope_after = [&](std::string session, std::string last) {
    r.app->settings.last_server = std::move(last);
    r.state->change_without_repaint([&](state::State& s) { s.session_server = session; });
    r.frame();
    return r.app->chanprefs.scope;
  };
  EXPECT_EQ(scope_after("  ", "saved.test:7001"), "saved.test:7001");  // blank session: the setting
  EXPECT_EQ(scope_after(" live.test:7001\n", "saved.test:7001"), "live.test:7001");
  EXPECT_EQ(scope_after("", " "), "live.test:7001");  // both empty: unchanged
}

TEST(AppUpdate, FirstFrameConnectsOnlyWhenIdleAndNoInviteIsPending) {
  struct Case {
    const char* name;
    bool invite;
    bool idle;
    std::size_t connects;
  };
  const Case cases[] = {{"idle", false, true, 1}, {"invite pending", true, true, 1}, {"already connecting", false, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppRig r;
    r.app->settings.nickname = "   ";
    if (c.invite) r.session().receive_invite(deeplink::InviteLink{"Лобби", std::nullopt, std::nullopt, std::nullopt});
    if (!c.idle) r.state->change_without_repaint([](state::State& s) { s.conn_status = state::ConnStatus::connecting(); });
    r.frame();
    r.frame();
    auto connects = r.drain_of<net::cmd::Connect>();
    // With an invite pending the invite's own step connects (once), not the first frame.
    ASSERT_EQ(connects.size(), c.connects);
    if (c.connects) {
      EXPECT_EQ(connects[0].address, "voice.test:7001");
      EXPECT_EQ(connects[0].nickname, "Без имени");
      EXPECT_TRUE(std::filesystem::exists(r.appdata() / "TALVORIN" / "settings.json"));
    }
  }
}

// 300 s of scripted idle: one away, and the next input one back; nothing
// while busy, nothing while not connected.
TEST(AppUpdate, AutoAwayAfterThreeHundredSecondsWithoutInput) {
  struct Case {
    const char* name;
    std::uint8_t status;
    bool connected;
    std::vector<std::uint8_t> sent;
  };
  const Case cases[] = {
      {"online", app::kStatusOnline, true, {app::kStatusAway, app::kStatusOnline}},
      {"busy", app::kStatusBusy, true, {}},
      {"away by hand", app::kStatusAway, true, {}},
      {"not connected", app::kStatusOnline, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppRig r;
    r.session().skip_auto_connect();
    r.session().update_checked(1e9);  // keep the update check out of the count
    r.state->change_without_repaint([&](state::State& s) {
      s.conn_status = c.connected ? state::ConnStatus::connected() : state::ConnStatus::failed("нет сети");
      s.own_user = 1;
      messages::UserInfo me;
      me.user_id = 1;
      me.status = static_cast<messages::UserStatus>(c.status);
      s.user_list.push_back(me);
    });
    const double start = 10.0;
    r.ui.set_now(start);
    r.ui.move_pointer(1, 0);  // the last input, at the start
    r.frame();
    std::vector<std::uint8_t> sent;
    auto collect = [&] {
      for (auto& s : r.drain_of<net::cmd::SetStatus>()) sent.push_back(s.status);
    };
    // Up to exactly 300 s without input: not yet away.
    for (int k = 1; k <= 30; ++k) {
      r.ui.set_now(start + 10.0 * k);
      r.frame();
    }
    collect();
    EXPECT_TRUE(sent.empty());
    // Past 300 s, for a while: one away only.
    for (int k = 0; k < 6; ++k) {
      r.ui.set_now(start + 300.5 + 10.0 * k);
      r.frame();
    }
    collect();
    r.ui.move_pointer(5, 5);
    r.frame();
    r.frame();
    collect();
    EXPECT_EQ(sent, c.sent);
  }
}

TEST(AppUpdate, MembersAreRequestedOncePerResolvedChannel) {
  AppRig r;
  r.connect_state();
  r.session().skip_auto_connect();
  r.state->change_without_repaint([](state::State& s) {
    messages::RoomInfo room;
    room.id = 50;
    room.parent = 7;
    s.room_list.push_back(room);
  });
  auto go = [&](std::optional<std::uint32_t> ch) {
    r.state->change_without_repaint([&](state::State& s) { s.current_channel = ch; });
    r.frame();
    std::vector<std::uint32_t> ids;
    for (auto& m : r.drain_of<net::cmd::RequestChannelMembers>()) ids.push_back(m.channel_id);
    return ids;
  };
  EXPECT_EQ(go(50), std::vector<std::uint32_t>{7});  // a room resolves to its channel
  EXPECT_TRUE(go(7).empty());                         // from the room to its parent: same channel
  EXPECT_TRUE(go(std::nullopt).empty());              // leaving asks for nothing
  EXPECT_EQ(go(7), std::vector<std::uint32_t>{7});    // entering again asks again
  EXPECT_EQ(go(8), std::vector<std::uint32_t>{8});
}

TEST(AppUpdate, BroadcastStartTurnsVoiceOnOnce) {
  AppRig r;
  r.connect_state();
  r.session().skip_auto_connect();
  auto frame_sends = [&](bool camera, bool voice_on) {
    if (camera) r.broadcast().camera_worker = std::make_unique<NoopWorker>();
    else r.broadcast().camera_worker.reset();
    r.state->change_without_repaint([&](state::State& s) { s.self_voice_active = voice_on; });
    r.frame();
    return r.drain_of<net::cmd::SetVoiceActive>().size();
  };
  EXPECT_EQ(frame_sends(true, true), 0u);   // started with voice already on
  EXPECT_EQ(frame_sends(false, true), 0u);  // stopped
  EXPECT_EQ(frame_sends(true, false), 1u);  // started with voice off
  EXPECT_EQ(frame_sends(true, false), 0u);  // switched off during the broadcast: respected
}

TEST(AppUpdate, UpdateCheckEveryThreeHundredSeconds) {
  AppRig r;
  r.connect_state();
  r.session().skip_auto_connect();
  r.frame();
  EXPECT_TRUE(r.drain_of<net::cmd::CheckUpdate>().empty());
  r.ui.advance(300.0);
  r.frame();
  EXPECT_EQ(r.drain_of<net::cmd::CheckUpdate>().size(), 1u);
  r.ui.advance(100.0);
  r.frame();
  EXPECT_TRUE(r.drain_of<net::cmd::CheckUpdate>().empty());
}

TEST(AppUpdate, AFrameAsksForNoTimedRepaintAndTheTickFollowsTheVoiceLevel) {
  // The level is read between frames (App::tick), four times a second once
  // the engine captures and eight while it moves; a frame of its own asks
  // for no later frame.
  struct Case {
    const char* name;
    bool connected;
    float level;
    double tick_after;
    std::optional<double> frame_after;  // the offline screen's spinner steps once a second
    bool connecting = true;             // offline: an attempt under way (else idle: no spinner)
  };
  const Case cases[] = {{"quiet", true, 0.0f, 1.0, std::nullopt},
                        {"speaking", true, 0.5f, 0.125, std::nullopt},
                        {"at threshold", true, 0.01f, 0.250, std::nullopt},
                        {"offline, connecting", false, 0.5f, 1.0, 1.0},
                        {"offline, idle", false, 0.5f, 1.0, std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppRig r;
    r.session().skip_auto_connect();
    if (c.connected) r.connect_state();
    r.state->change_without_repaint([&](state::State& s) {
      s.self_voice_active = true;
      if (!c.connected && c.connecting) s.conn_status = state::ConnStatus::connecting();
    });
    // The offline logo has played already (it asks for 40 ms repaints only in its first 1.28 s).
    r.app->login.logo_anim_started = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    r.level->store(c.level);
    const double t = r.ui.now();
    r.frame();
    const auto deadline = r.ui.shared().repaint->next_deadline();
    ASSERT_EQ(deadline.has_value(), c.frame_after.has_value());
    if (c.frame_after) { EXPECT_NEAR(*deadline - t, *c.frame_after, 1e-9); }
    EXPECT_NEAR(r.app->tick(r.ui.ctx(), t) - t, c.tick_after, 1e-9);
  }
}

TEST(AppUpdate, CloseHidesToTrayOnlyWhenTheTrayIsReadyAndQuitWasNotChosen) {
  struct Case {
    const char* name;
    bool close_to_tray, tray_ready, quit;
    bool hides;
  };
  const Case cases[] = {{"to tray", true, true, false, true},
                        {"setting off", false, true, false, false},
                        {"tray not there yet", true, false, false, false},
                        {"quit chosen", true, true, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppRig r;
    r.connect_state();
    r.session().skip_auto_connect();
    r.app->settings.close_to_tray = c.close_to_tray;
    r.app->tray_ready->store(c.tray_ready);
    r.app->quit_requested->store(c.quit);
    r.frame();
    EXPECT_TRUE(r.ui.commands().empty());  // no close request: nothing
    r.ui.ctx().report([](uictx::ViewportInfo& v) { v.close_requested = true; });
    r.frame();
    const auto& cmds = r.ui.commands();
    if (c.hides) {
      ASSERT_EQ(cmds.size(), 2u);
      EXPECT_TRUE(std::holds_alternative<uictx::viewport_cmd::CancelClose>(cmds[0]));
      ASSERT_TRUE(std::holds_alternative<uictx::viewport_cmd::Visible>(cmds[1]));
      EXPECT_FALSE(std::get<uictx::viewport_cmd::Visible>(cmds[1]).on);
    } else {
      EXPECT_TRUE(cmds.empty());
    }
  }
}

TEST(AppUpdate, HistorySettingsAreCopiedIntoTheStateEveryFrame) {
  AppRig r;
  r.session().skip_auto_connect();
  r.app->settings.chat_history = false;
  r.app->settings.chat_history_gb = 2.0f;
  const auto rev = r.state->read([](const state::State& s) { return s.revision(); });
  r.frame();
  r.state->read([&](const state::State& s) {
    EXPECT_FALSE(s.chat_history);
    EXPECT_EQ(s.history_quota_bytes, 2'000'000'000u);
    EXPECT_EQ(s.revision(), rev);  // no revision step
  });
}

TEST(AppUpdate, FinishedDownloadsOpenTheFileManagerOnce) {
  AppRig r;
  r.session().skip_auto_connect();
  std::vector<std::pair<std::string, std::string>> started;
  r.seams().spawn = [&](const std::string& p, const std::string& a) { started.emplace_back(p, a); };
  r.files().open_when_downloaded(7, "/tmp/a.txt");
  r.files().open_when_downloaded(8, "/tmp/b.txt");
  r.state->change_without_repaint([](state::State& s) {
    s.downloads[7] = state::DownloadEntry{std::nullopt, 10, 10, true};
    s.downloads[8] = state::DownloadEntry{std::nullopt, 5, 10, false};
  });
  r.frame();
  r.frame();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].first, "xdg-open");
  EXPECT_EQ(started[0].second, "/tmp/a.txt");
  EXPECT_EQ(r.files().explorer_queue().size(), 1u);
  EXPECT_TRUE(r.files().explorer_queue().count(8));
}

TEST(AppUpdate, SettingsAreSavedWhenTheSettingsWindowCloses) {
  AppRig r;
  r.session().skip_auto_connect();
  const auto file = r.appdata() / "TALVORIN" / "settings.json";
  r.app->settings_open = true;
  r.frame();
  EXPECT_FALSE(std::filesystem::exists(file));
  r.app->settings_open = false;
  r.frame();
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(AppUpdate, ScreenPushToTalkAndHotkeyGrace) {
  AppRig r;
  hotkey::HotkeyConfig hk;  // the cell the keyboard hook reads
  r.app->keys.use_hook(&hk);
  r.session().skip_auto_connect();
  std::uint64_t clock = 10'000;
  bool typing = true;
  r.seams().hotkey_clock_ms = [&] { return clock; };
  r.seams().text_focus = [&] { return typing; };
  // On air in push-to-talk mode: the bar shows its hold button.
  r.state->change_without_repaint([&](state::State& s) {
    s.conn_status = state::ConnStatus::connected();
    s.own_user = 1;
    s.account_email = "anna@mail.test";
    s.self_voice_active = true;
  });
  r.ui.ctx().report([](uictx::ViewportInfo& v) { v.focused = true; });
  r.frame();
  EXPECT_FALSE(r.ptt->load());
  EXPECT_EQ(hk.grace_until_ms.load(), 11'500u);
  // Holding the button publishes the flag to the voice engine in every
  // frame it is held, dragged off the button included; the release ends it.
  std::vector<bool> published;
  ASSERT_TRUE(r.ui.drag("ptt_hold", {0, -200}, [&] {
    r.app->update(r.ui.ctx());
    published.push_back(r.ptt->load());
  }, 2));
  EXPECT_EQ(published, (std::vector<bool>{false, true, true, true, false}));
  EXPECT_FALSE(r.app->keys.screen_ptt_held());
  r.ui.ctx().report([](uictx::ViewportInfo& v) { v.focused = false; });  // focus left, field still focused
  r.frame();
  EXPECT_EQ(hk.grace_until_ms.load(), 0u);
  // A flag left set outside the bar is released by the next frame.
  r.app->keys.set_screen_ptt(true);
  r.frame();
  EXPECT_FALSE(r.ptt->load());
}

// The frame's typing grace and the keyboard hook meet in one cell on one
// clock: the program's own clock seam (not a test's) against the hook's
// clock, and the hook's own state machine deciding on each key.
TEST(AppUpdate, TypingGraceReachesTheKeyboardHook) {
  AppRig r;
  r.session().skip_auto_connect();
  hotkey::HotkeyConfig hk;
  r.app->keys.use_hook(&hk);
  const std::uint32_t space = *hotkey::vk_from_name("Space"), mute = *hotkey::vk_from_name("M");
  hk.ptt_vk = space;
  hk.mute_vk = mute;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  hk.transmit_flag = flag;
  int mutes = 0;
  hk.command_tx = [&](const hotkey::HookCommand& c) { mutes += std::holds_alternative<net::cmd::ToggleMute>(c); };
  bool typing = true;
  r.seams().text_focus = [&] { return typing; };
  r.ui.ctx().report([](uictx::ViewportInfo& v) { v.focused = true; });
  r.frame();
  auto press = [&](std::uint32_t vk, bool down) { hotkey::hook_proc(hk, {vk, down}, hotkey::clock_ms()); };

  struct Case {
    const char* what;
    bool typing, window_focused;
    bool keyed;  // Space down opens the microphone, M toggles mute
  };
  for (const Case c : {Case{"typing in a field", true, true, false}, Case{"no field", false, true, true},
                       Case{"field, window not focused", true, false, true}, Case{"typing again", true, true, false}}) {
    SCOPED_TRACE(c.what);
    typing = c.typing;
    r.ui.ctx().report([&](uictx::ViewportInfo& v) { v.focused = c.window_focused; });
    r.frame();
    mutes = 0;
    press(space, true);
    EXPECT_EQ(hk.ptt_held.load(), c.keyed);
    EXPECT_EQ(flag->load(), c.keyed);
    press(space, false);
    EXPECT_FALSE(flag->load()) << "the key-up always closes the microphone";
    press(mute, true);
    press(mute, false);
    EXPECT_EQ(mutes, c.keyed ? 1 : 0);
  }
}

// A focused field that builds no frames (the user thinks before typing)
// keeps its grace: the loop's tick renews the deadline, so a space typed
// seconds later still does not key the microphone. Without a field the tick
// gives no grace.
TEST(AppUpdate, TypingGraceOutlivesFramelessWaits) {
  AppRig r;
  r.session().skip_auto_connect();
  hotkey::HotkeyConfig hk;
  r.app->keys.use_hook(&hk);
  hk.ptt_vk = *hotkey::vk_from_name("Space");
  std::uint64_t clock = 50'000;
  bool typing = true;
  r.seams().hotkey_clock_ms = [&] { return clock; };
  r.seams().text_focus = [&] { return typing; };
  r.ui.ctx().report([](uictx::ViewportInfo& v) { v.focused = true; });
  r.frame();
  ASSERT_EQ(hk.grace_until_ms.load(), 51'500u);
  double now = 100.0;
  for (int second = 1; second <= 5; ++second) {  // five seconds, one tick a second, no frame
    clock += 1'000;
    now += 1.0;
    r.app->tick(r.ui.ctx(), now);
  }
  EXPECT_EQ(hk.grace_until_ms.load(), 56'500u);
  hotkey::hook_proc(hk, {hk.ptt_vk.load(), true}, clock + 400);
  EXPECT_FALSE(hk.ptt_held.load());
  hotkey::hook_proc(hk, {hk.ptt_vk.load(), false}, clock + 500);
  // The field lets go: the next frame clears the grace and ticks keep it clear.
  typing = false;
  r.frame();
  EXPECT_EQ(hk.grace_until_ms.load(), 0u);
  clock += 1'000;
  r.app->tick(r.ui.ctx(), now + 1.0);
  EXPECT_EQ(hk.grace_until_ms.load(), 0u);
  hotkey::hook_proc(hk, {hk.ptt_vk.load(), true}, clock);
  EXPECT_TRUE(hk.ptt_held.load());
}

// A window of ours that closes while its field holds the keyboard (the
// settings window closed with Escape) leaves its last frame's answer in the
// main window's frame that closes it; when no frame follows (the focus went
// to another program), the tick must not keep renewing the grace from that
// answer: it lapses, and Space keys the microphone again.
TEST(AppUpdate, TypingGraceLapsesAfterTheWindowWithTheFieldClosed) {
  AppRig r;
  r.session().skip_auto_connect();
  hotkey::HotkeyConfig hk;
  r.app->keys.use_hook(&hk);
  hk.ptt_vk = *hotkey::vk_from_name("Space");
  std::uint64_t clock = 80'000;
  bool other_window_typing = true;
  r.seams().hotkey_clock_ms = [&] { return clock; };
  r.seams().text_focus = [] { return false; };
  r.seams().other_window_text_focus = [&] { return other_window_typing; };
  r.ui.ctx().report([](uictx::ViewportInfo& v) { v.focused = false; });
  r.frame();  // the closing frame: the other window still answers "typing"
  ASSERT_EQ(hk.grace_until_ms.load(), 81'500u);
  other_window_typing = false;  // closed; no frame of the main window follows
  double now = 200.0;
  for (int second = 1; second <= 3; ++second) {
    clock += 1'000;
    now += 1.0;
    r.app->tick(r.ui.ctx(), now);
  }
  EXPECT_LE(hk.grace_until_ms.load(), 81'500u) << "the tick renewed a grace nothing holds";
  hotkey::hook_proc(hk, {hk.ptt_vk.load(), true}, clock);
  EXPECT_TRUE(hk.ptt_held.load()) << "Space stayed deaf after the window closed";
  hotkey::hook_proc(hk, {hk.ptt_vk.load(), false}, clock + 100);
}

// Push-to-talk held while the microphone is muted sends nothing; the user
// is told so, whether the press came between frames (the tick sees it) or
// in one, and only when the press would otherwise have sent.
TEST(AppUpdate, PushToTalkWhileMutedIsToldOnScreen) {
  struct Case {
    const char* what;
    bool muted, on_air, by_tick;
    bool told;
  };
  for (const Case c : {Case{"muted, seen by a frame", true, true, false, true},
                       Case{"muted, seen by the tick", true, true, true, true},
                       Case{"not muted", false, true, false, false}, Case{"muted, off air", true, false, false, false}}) {
    SCOPED_TRACE(c.what);
    AppRig r;
    hotkey::HotkeyConfig hk;
    r.app->keys.use_hook(&hk);
    hk.ptt_vk = *hotkey::vk_from_name("Space");
    r.sign_in_to_lobby([&](state::State& s) {
      s.self_voice_active = c.on_air;
      s.self_muted = c.muted;
    });
    ASSERT_FALSE(r.app->main_window.notice.has_value());
    hotkey::hook_proc(hk, {hk.ptt_vk.load(), true}, hotkey::clock_ms());
    hotkey::hook_proc(hk, {hk.ptt_vk.load(), false}, hotkey::clock_ms());
    if (c.by_tick)
      r.app->tick(r.ui.ctx(), uictx::input_time(r.ui.ctx()) + 0.5);
    else
      r.frame();
    EXPECT_EQ(r.app->main_window.notice.has_value(), c.told);
    if (c.told) {
      EXPECT_EQ(*r.app->main_window.notice, app::kPttWhileMuted);
      EXPECT_GT(r.app->main_window.notice_until, 0.0);
    }
    // Told once a press: quiet frames do not repeat it.
    r.app->main_window.notice.reset();
    r.frame();
    EXPECT_FALSE(r.app->main_window.notice.has_value());
  }
}

// The voice engine's cause for a microphone that did not open reaches the
// State by a full change (revision and repaint), and from there the screen:
// the bar tells it while on air, and a push-to-talk press (key or the bar's
// hold button) is answered with it, before the muted notice, since
// unmuting would not help.
TEST(AppUpdate, AMicrophoneThatDidNotOpenIsToldWherePushToTalkMeetsIt) {
  const std::string line = "Нет звука: микрофон не открылся (звуковой сервер недоступен)";
  enum class Press { None, Key, Button };
  struct Case {
    const char* what;
    bool muted;
    Press press;
  };
  for (const Case c : {Case{"no press", false, Press::None}, Case{"the key", false, Press::Key},
                       Case{"the bar's button", false, Press::Button}, Case{"the key, muted too", true, Press::Key}}) {
    SCOPED_TRACE(c.what);
    AppRig r;
    hotkey::HotkeyConfig hk;
    r.app->keys.use_hook(&hk);
    hk.ptt_vk = *hotkey::vk_from_name("Space");
    r.sign_in_to_lobby([&](state::State& s) {
      s.self_voice_active = true;
      s.self_muted = c.muted;
    });
    EXPECT_TRUE(r.ui.ctx().items().find("ptt_on_air"));
    EXPECT_FALSE(r.ui.ctx().items().find("ptt_mic_failure"));
    int repaints = 0;
    const std::uint64_t before = r.state->read([](const state::State& s) { return s.revision(); });
    net::mic_failure_writer(r.state, state::RepaintHook([&] { ++repaints; }))(std::string("звуковой сервер недоступен"));
    EXPECT_EQ(repaints, 1);
    EXPECT_EQ(r.state->read([](const state::State& s) { return s.revision(); }), before + 1);
    // Told again (a device rebuild finds the same fault): nothing moves.
    net::mic_failure_writer(r.state, state::RepaintHook([&] { ++repaints; }))(std::string("звуковой сервер недоступен"));
    EXPECT_EQ(repaints, 1);
    EXPECT_EQ(r.state->read([](const state::State& s) { return s.revision(); }), before + 1);
    r.frame();
    EXPECT_TRUE(r.ui.ctx().items().find("ptt_mic_failure")) << "the bar tells it while on air";
    EXPECT_FALSE(r.ui.ctx().items().find("ptt_on_air"));
    switch (c.press) {
      case Press::None: r.frame(); break;
      case Press::Key:
        hotkey::hook_proc(hk, {hk.ptt_vk.load(), true}, hotkey::clock_ms());
        hotkey::hook_proc(hk, {hk.ptt_vk.load(), false}, hotkey::clock_ms());
        r.frame();
        break;
      case Press::Button: ASSERT_TRUE(r.ui.click("ptt_hold", [&] { r.app->update(r.ui.ctx()); })); break;
    }
    if (c.press == Press::None) {
      EXPECT_FALSE(r.app->main_window.notice.has_value());
    } else {
      ASSERT_TRUE(r.app->main_window.notice.has_value());
      EXPECT_EQ(*r.app->main_window.notice, line);
    }
    // The microphone runs again: the bar is back to its indicator, and a
    // press (muted or not) says nothing of a failure.
    r.app->main_window.notice.reset();
    net::mic_failure_writer(r.state, state::RepaintHook([&] { ++repaints; }))(std::nullopt);
    hotkey::hook_proc(hk, {hk.ptt_vk.load(), true}, hotkey::clock_ms());
    hotkey::hook_proc(hk, {hk.ptt_vk.load(), false}, hotkey::clock_ms());
    r.frame();
    EXPECT_TRUE(r.ui.ctx().items().find("ptt_on_air"));
    EXPECT_FALSE(r.ui.ctx().items().find("ptt_mic_failure"));
    EXPECT_EQ(r.app->main_window.notice.has_value(), c.muted);
    if (c.muted && r.app->main_window.notice) EXPECT_EQ(*r.app->main_window.notice, app::kPttWhileMuted);
  }
}

TEST(AppUpdate, DroppedFilesAreQueuedOnlyInAChannel) {
  for (bool in_channel : {false, true}) {
    SCOPED_TRACE(in_channel);
    AppRig r;
    r.connect_state();
    r.session().skip_auto_connect();
    if (in_channel) r.state->change_without_repaint([](state::State& s) { s.current_channel = 3; });
    r.ui.ctx().report([](uictx::ViewportInfo& v) {
      v.dropped_files = {std::string("/tmp/photo.png"), std::nullopt, std::string("/tmp/doc.pdf")};
    });
    r.frame();
    if (in_channel) {
      // The first file is offered, the second waits behind it.
      ASSERT_TRUE(r.files().draft());
      EXPECT_EQ(r.files().draft()->path, "/tmp/photo.png");
      EXPECT_EQ(r.files().draft()->queue, (std::vector<std::string>{"/tmp/doc.pdf"}));
    } else {
      EXPECT_FALSE(r.files().draft());
    }
  }
}

}  // namespace
