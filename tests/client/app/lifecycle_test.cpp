// The connection and event reactions of the per-frame update on the
// application object: State is changed between frames as the core would,
// and the commands, preferences, settings and fields that follow are checked.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/local_proxy/local_proxy.h"
#include "app/session/crash_upload.h"
#include "app/decoder_report_slot.h"
#include "app/session/lifecycle.h"
#include "app/link_guard.h"
#include "app/session/session.h"
#include "servers/servers.h"
#include "app_rig.h"
#include "deeplink/invite_link.h"
#include "servers/web_origin.h"
#include "ui/offline/offline_screen.h"

namespace {

using testapp::AppRig;
using Kind = app::BroadcastKind;

// Stands in for a screen or camera worker and reports through a counter the test owns. The count
// can still be read after the application has destroyed the worker, so the int must outlive it.
struct CountingWorker final : app::BroadcastWorker {
  explicit CountingWorker(int* stops) : stops_(stops) {}
  void stop() override { ++*stops_; }
  int* stops_;
};

// Fields not set here keep the defaults of ChannelInfo; a test that needs an owner or an emblem
// sets it on the entry afterwards.
messages::ChannelInfo channel(std::uint32_t id, std::string name, bool password = false) {
  messages::ChannelInfo c;
  c.id = id;
  c.name = std::move(name);
  c.has_password = password;
  return c;
}

// A connected rig whose first frame has run (was_connected is set), with
// the lobby, "Штаб" (2) and its room 20 listed.
struct Rig : AppRig {
  // The broadcast kinds handed to the start_broadcast seam, in call order. The seam only records
  // them, so a restart in a test starts no worker.
  std::vector<Kind> resumed;
  Rig() {
    std::filesystem::create_directories(appdata() / "TALVORIN");  // the log and crash.txt live there
    session().skip_auto_connect();
    // The same address as session_server below, so that what a test writes through scope_entry()
    // belongs to the server the rig is connected to.
    app->chanprefs.scope = "voice.test:7001";
    // The lambda keeps a pointer to this rig, so a Rig must stay where it was constructed; the
    // tests hold it as a local and never copy or move it.
    seams().start_broadcast = [this](const Kind& k) { resumed.push_back(k); };
    state->change_without_repaint([](state::State& s) {
      s.conn_status = state::ConnStatus::connected();
      s.own_user = 1;
      s.session_server = "voice.test:7001";
      // Position matters as well as id: tests reach "Штаб" as channel_list[1] or begin() + 1
      // although its id is 2. Channel 3 is the only one with a password, and the password prompt
      // tests depend on that.
      s.channel_list = {channel(1, "Лобби"), channel(2, "Штаб"), channel(3, "Тайный", true)};
      s.room_list = {messages::RoomInfo{20, 2, "Комната"}};
    });
    // This frame consumes the first rising edge of the connection, and the drain after it throws
    // away the commands that edge produced. Without both, a test would count commands it did not
    // cause.
    frame();
    drain();
  }
  // Only changes State; the application reacts when the next frame() runs. Several fields set in
  // one call are therefore seen together by that frame.
  void set(const std::function<void(state::State&)>& f) { state->change_without_repaint(f); }
  // Only the status changes: lists, the current channel and pending events stay in State. A test
  // must run a frame between lose() and come_back(), or the application sees no change of
  // connection at all.
  void lose() { set([](state::State& s) { s.conn_status = state::ConnStatus::reconnecting("нет связи"); }); }
  void come_back() { set([](state::State& s) { s.conn_status = state::ConnStatus::connected(); }); }
  // Reads in binary so that bytes compare exactly. A file that is missing or cannot be opened
  // gives an empty string, not a failure, so a search for expected text then fails in the caller.
  std::string file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// ---------------------------------------------------------------- broadcasts and resets

TEST(Lifecycle, AWindowBroadcastLostThenReturnedRestartsOnTheSameHandleAfterTheReturnOnly) {
  // Both outcomes of a lost broadcast: with a return to the channel pending, it restarts after
  // that return; with none, it is forgotten as soon as the connection is back.
  for (const bool with_return : {true, false}) {
    SCOPED_TRACE(with_return ? "return pending" : "no return");
    Rig r;
    int stops = 0;
    // The worker and its kind are planted directly, so the frame has something to stop without any
    // real capture.
    r.broadcast().screen_worker = std::make_unique<CountingWorker>(&stops);
    r.broadcast().kind = Kind::Window{0x2a00007};
    r.lose();
    r.frame();
    EXPECT_EQ(stops, 1);
    // The kind moves from kind to paused: nothing is broadcasting any more, but the window handle
    // is kept for the restart.
    EXPECT_FALSE(r.broadcast().kind);
    EXPECT_EQ(r.broadcast().paused, Kind::Window{0x2a00007});
    // The wished channel is set in the same change as the connected status. Set later, the frame
    // that sees the connection would find no return pending and drop the paused broadcast.
    r.set([&](state::State& s) {
      s.conn_status = state::ConnStatus::connected();
      if (with_return) s.desired = state::DesiredChannel{"Штаб", std::nullopt, std::nullopt, std::nullopt, 2};
    });
    r.frame();
    if (with_return) {
      EXPECT_TRUE(r.resumed.empty()) << "not before the return completes";
      EXPECT_TRUE(r.broadcast().paused);
      // An empty desired is how State says that the return is over; only the frame after this may
      // restart the broadcast.
      r.set([](state::State& s) { s.desired.reset(); });
      r.frame();
      EXPECT_EQ(r.resumed, (std::vector<Kind>{Kind::Window{0x2a00007}}));
    } else {
      EXPECT_TRUE(r.resumed.empty());
    }
    EXPECT_FALSE(r.broadcast().paused);
    // One more frame shows that the restart happens once: paused was emptied by it, so the count
    // stays at 1, or at 0 without a return.
    r.frame();
    EXPECT_EQ(r.resumed.size(), with_return ? 1u : 0u);
  }
}

TEST(Lifecycle, ChannelGoneStopsTheBroadcastOnceAndShowsTheNotice25Seconds) {
  Rig r;
  int stops = 0;
  r.broadcast().camera_worker = std::make_unique<CountingWorker>(&stops);
  r.broadcast().kind = Kind::Camera{};
  r.set([](state::State& s) {
    s.notice = "Канал «Штаб» больше не существует";
    // State's own deadline is 60 s ahead, on another clock and unlike the 25 s expected below, so
    // the check shows that the window counts its own time from the moment it takes the notice
    // over.
    s.notice_until_ms = s.now_ms() + 60'000;
  });
  const double now = r.ui.now();
  r.frame();
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(r.broadcast().kind);
  ASSERT_TRUE(r.app->main_window.notice);
  EXPECT_EQ(*r.app->main_window.notice, "Канал «Штаб» больше не существует");
  EXPECT_DOUBLE_EQ(r.app->main_window.notice_until, now + 25.0);
  // The same text in a later snapshot stops nothing again.
  r.broadcast().camera_worker = std::make_unique<CountingWorker>(&stops);
  // An unrelated field changes while the notice text stays, so the next frame meets a newer State
  // holding an old notice. The freshly planted worker must survive it.
  r.set([](state::State& s) { s.rtt_ms = 5; });
  r.frame();
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(r.broadcast().camera_worker);
}

TEST(Lifecycle, LossResetsThePerConnectionStateAndComingUpEmptiesTheCachesAndAsksForMembersAgain) {
  Rig r;
  auto& mw = r.app->main_window;
  // Everything from here to the pending confirmation is set to a non-empty value first; otherwise
  // the checks after the loss would pass without any reset having taken place.
  r.session().token_login_sent(std::chrono::steady_clock::now());
  r.app->channel_list.join_password = std::pair(3u, std::string("x"));
  mw.dialogs.password_prompt_channel = 3;
  mw.dialogs.password_prompt_message = "нет";
  mw.dialogs.pin_window_channel = 2;
  mw.dialogs.pin_requested_at = std::chrono::steady_clock::now();
  mw.dialogs.proxy_window_channel = 2;
  mw.dialogs.roles_editor = 2;
  mw.dialogs.edit_channel_id = 2;
  mw.dialogs.create_channel_open = true;
  mw.media.photo_view = 9;
  mw.media.fullscreen_video = 4;
  mw.dialogs.pinned_open = mw.dialogs.gallery_open = true;
  r.app->composer.edit_target = 11;
  r.app->composer.reply_target = 12;
  mw.pending_confirm = ui::confirm::LeaveChannel{true, 2, "Штаб"};
  // The user sits in room 20, not in a channel itself. Requests about members go to the channel
  // the room belongs to, which is why the last check of this test expects 2.
  r.set([](state::State& s) { s.current_channel = 20; });
  r.frame();
  EXPECT_EQ(r.drain_of<net::cmd::RequestChannelMembers>().size(), 1u);
  r.lose();
  r.frame();
  EXPECT_FALSE(r.app->channel_list.join_password || mw.dialogs.password_prompt_channel || mw.dialogs.password_prompt_message);
  EXPECT_FALSE(r.session().token_login_tried());
  EXPECT_FALSE(mw.dialogs.pin_window_channel || mw.dialogs.pin_requested_at || mw.dialogs.proxy_window_channel ||
               mw.dialogs.roles_editor || mw.dialogs.edit_channel_id || mw.dialogs.create_channel_open);
  EXPECT_FALSE(mw.media.photo_view || mw.media.fullscreen_video || mw.dialogs.pinned_open || mw.dialogs.gallery_open);
  EXPECT_FALSE(r.app->composer.edit_target || r.app->composer.reply_target || mw.pending_confirm);

  // These are filled only after the frame that handled the loss. That frame can therefore not be
  // what empties them, and the checks below prove that it is the return of the connection.
  r.app->channel_list.emblem_requested[2] = 1;
  r.files().open_when_downloaded(5, "/tmp/a");
  r.files().play_when_downloaded(6, "/tmp/b");
  r.app->members.roles_requested = 2;
  r.app->pictures.avatars.requested[1] = 1;
  r.set([](state::State& s) { s.quality_wanted[9] = state::VideoWish{}; });
  // operator[] inserts a default entry for 9, which is all that is needed to make the table
  // non-empty.
  r.broadcast().video_tables.latest->map[9];
  r.drain();
  r.come_back();
  r.frame();
  EXPECT_TRUE(r.app->channel_list.emblem_requested.empty());
  EXPECT_TRUE(r.files().explorer_queue().empty() && r.files().voice_play_queue().empty() && r.app->pictures.avatars.requested.empty());
  EXPECT_FALSE(r.app->members.roles_requested);
  EXPECT_TRUE(r.broadcast().video_tables.latest->map.empty());
  EXPECT_TRUE(r.state->read([](const state::State& s) { return s.quality_wanted.empty(); }));
  // The session notes the number of the frame in which it saw the connection come up, and here
  // that is the frame just run.
  EXPECT_EQ(r.session().connected_frame(), r.app->frame_no);
  r.frame();
  // The members were already requested before the loss and the channel has not changed, so a
  // second request shows that the memory of the first one went with the old connection.
  EXPECT_EQ(r.drain_of<net::cmd::RequestChannelMembers>(), (std::vector<net::cmd::RequestChannelMembers>{{2}}));
}

TEST(Lifecycle, TheSavedAvatarIsUploadedAgainOnEveryReconnection) {
  Rig r;
  const auto png = std::filesystem::path(TAL_TEST_SOURCE_DIR) / "client" / "startup" / "icon.png";
  r.app->settings.avatar_path = png.string();
  // Two rounds, because an upload done once per run instead of once per connection would pass the
  // first round and fail the second.
  for (int i = 0; i < 2; ++i) {
    r.lose();
    r.frame();
    r.come_back();
    r.frame();
    EXPECT_EQ(r.drain_of<net::cmd::UploadAvatar>().size(), 1u);
  }
  // A path that no longer leads to a file must not stop the connection from coming up; the upload
  // is simply left out.
  r.app->settings.avatar_path = (r.appdata() / "нет.png").string();
  r.lose();
  r.frame();
  r.come_back();
  r.frame();
  EXPECT_TRUE(r.drain_of<net::cmd::UploadAvatar>().empty());
}

// ---------------------------------------------------------------- rejoin and token login

TEST(Lifecycle, RejoinTheLastChannel) {
  // One way of coming back: setup runs after the loss has been handled and before the return,
  // joins lists the join commands expected in order, and join_password is what must be held until
  // the join succeeds.
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    std::vector<net::NetCommand> joins;
    std::optional<std::pair<std::uint32_t, std::string>> join_password;
  };
  // A listed channel is joined by id, and its password is held with that id. An unlisted one has
  // no id, so it is asked for by name and nothing is held. Being in the channel already, an invite
  // or a pending return each take precedence over the rejoin.
  const std::vector<Case> cases = {
      {"already in", [](Rig& r) { r.set([](state::State& s) { s.current_channel = 20; }); }, {}, std::nullopt},
      {"listed with saved password", [](Rig&) {}, {net::cmd::JoinChannel{"пароль", 2}}, std::pair(2u, std::string("пароль"))},
      {"unlisted",
       [](Rig& r) { r.set([](state::State& s) { s.channel_list.erase(s.channel_list.begin() + 1); }); },
       {net::cmd::JoinChannelByName{"Штаб", "пароль"}},
       std::nullopt},
      {"invite pending",
       [](Rig& r) { r.session().receive_invite(deeplink::InviteLink{"Лобби", std::nullopt, std::nullopt, std::nullopt}); },
       {net::cmd::JoinChannel{std::nullopt, 1}},  // the invite's join, not the rejoin
       std::nullopt},
      {"return target", [](Rig& r) { r.set([](state::State& s) { s.desired = state::DesiredChannel{"Штаб", std::nullopt, std::nullopt, std::nullopt, 2}; }); }, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    auto& e = r.app->chanprefs.scope_entry();
    // The last channel and its password are both stored by name, not by id, so they can be used
    // even when the channel is not in the list.
    e.last_channel = "Штаб";
    e.passwords["Штаб"] = "пароль";
    r.lose();
    r.frame();
    c.setup(r);
    r.come_back();
    r.frame();
    std::vector<net::NetCommand> joins;
    // Coming up also queues commands that have nothing to do with joining, so only the two join
    // kinds are kept, in the order they were sent.
    for (auto& cmd : r.drain())
      if (std::holds_alternative<net::cmd::JoinChannel>(cmd) || std::holds_alternative<net::cmd::JoinChannelByName>(cmd))
        joins.push_back(cmd);
    EXPECT_EQ(joins, c.joins);
    EXPECT_EQ(r.app->channel_list.join_password, c.join_password);
  }
}

TEST(Lifecycle, OneTokenLoginPerConnectionAndNoneWhileSignedIn) {
  Rig r;
  r.app->settings.auth_token = "токен";
  // Two frames on one connection with a single login expected: the second frame must see that the
  // token has already been tried.
  r.frame();
  r.frame();
  EXPECT_EQ(r.drain_of<net::cmd::LoginWithToken>(), (std::vector<net::cmd::LoginWithToken>{{"токен"}}));
  EXPECT_TRUE(r.session().token_login_pending() && r.session().token_login_at());
  r.lose();
  r.frame();
  r.come_back();
  r.frame();
  r.frame();
  EXPECT_EQ(r.drain_of<net::cmd::LoginWithToken>().size(), 1u);
  r.lose();
  r.frame();
  // The account address arrives together with the connected status, so the first frame of this
  // connection already finds the user signed in and has no reason to send the token.
  r.set([](state::State& s) {
    s.conn_status = state::ConnStatus::connected();
    s.account_email = "a@b.test";
  });
  r.frame();
  EXPECT_TRUE(r.drain_of<net::cmd::LoginWithToken>().empty());
}

// ---------------------------------------------------------------- crash and decoder reports

TEST(Lifecycle, CrashReportOnTheRisingEdge) {
  Rig r;
  const auto file = r.appdata() / "TALVORIN" / "crash.txt";
  // Checked first, because the rest of the test writes to this path and would prove nothing if the
  // application looked elsewhere.
  ASSERT_EQ(r.session().crash_file(), file);
  // One full loss and return with a frame after each, which makes one rising edge. The drain
  // discards the other commands and returns the Feedback ones only.
  auto reconnect = [&] {
    r.lose();
    r.frame();
    r.come_back();
    r.frame();
    return r.drain_of<net::cmd::Feedback>();
  };
  const std::string prefix = "ПК-КРАШРЕПОРТ:\n";
  // 10,000 Cyrillic characters: the last 3,480 (6,960 bytes).
  std::string text;
  // Each letter takes two bytes, so the text has 20,000 bytes and the expected tail starts at
  // 20,000 - 6,960 = 13,040, a character boundary. The letters alternate so that a cut shifted by
  // one character would show.
  for (int i = 0; i < 10'000; ++i) text += (i % 2) ? "я" : "б";
  // The temporary stream is closed at the end of the statement, so the whole text is on disk
  // before the next frame reads it.
  std::ofstream(file, std::ios::binary) << text;
  auto sent = reconnect();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, 1);
  EXPECT_FALSE(sent[0].image);
  // rfind with position 0 can match only at the start of the text, so this is a test for the
  // prefix. The substr below relies on it.
  ASSERT_EQ(sent[0].text.rfind(prefix, 0), 0u);
  EXPECT_EQ(sent[0].text.substr(prefix.size()), text.substr(text.size() - 6'960));
  EXPECT_FALSE(std::filesystem::exists(file));
  // A second connection without a new crash sends nothing.
  EXPECT_TRUE(reconnect().empty());
  // A byte that is no UTF-8 becomes U+FFFD; the file goes.
  std::ofstream(file, std::ios::binary) << "сбой \xFF конец";
  sent = reconnect();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, prefix + "сбой \xEF\xBF\xBD конец");
  EXPECT_FALSE(std::filesystem::exists(file));
  // An empty file sends the bare header and goes.
  std::ofstream(file, std::ios::binary).flush();
  sent = reconnect();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, prefix);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Lifecycle, WithoutAppdataTheCrashReportIsFoundUnderTheConfigFolder) {
  Rig r;
  tal_test::EnvOverride no_appdata("APPDATA", std::nullopt);
  // Points the config folder into the rig's own directory, so the test neither reads nor writes
  // the real one of the user running it.
  tal_test::EnvOverride xdg("XDG_CONFIG_HOME", (r.appdata() / "xdg").string());
  const auto file = r.appdata() / "xdg" / "TALVORIN" / "crash.txt";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << "упал";
  // The path is fixed when the application object is built.
  r.app = std::make_unique<app::App>(r.app->core(), r.app->settings);
  // The rebuilt application has a new session, so the rig's earlier call no longer counts. It does
  // keep the old core, and with it a State that is already connected.
  r.session().skip_auto_connect();
  EXPECT_EQ(r.session().crash_file(), file);
  // For the new object this is the first frame, and it finds State connected. That counts as a
  // rising edge, so the report goes out without any loss before it.
  r.frame();
  const auto sent = r.drain_of<net::cmd::Feedback>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, "ПК-КРАШРЕПОРТ:\nупал");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Lifecycle, TheDecoderSlotHoldsOneReportAndRefusesASecondWhileItWaits) {
  Rig r;
  // The slot is shared by the whole process, not owned by the rig. The test therefore needs it
  // empty at the start, which the ASSERT below checks, and has to leave it empty at the end.
  auto& slot = app::DecoderReportSlot::process();
  ASSERT_TRUE(slot.offer("ПК-ВИДЕО-ДИАГ v1 первый"));
  EXPECT_FALSE(slot.offer("ПК-ВИДЕО-ДИАГ v1 второй"));
  r.frame();
  auto sent = r.drain_of<net::cmd::Feedback>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (net::cmd::Feedback{"ПК-ВИДЕО-ДИАГ v1 первый", std::nullopt, 1}));
  // The frame before took the report out of the slot, so this one has nothing to send and the slot
  // accepts an offer again.
  r.frame();
  EXPECT_TRUE(r.drain_of<net::cmd::Feedback>().empty());
  EXPECT_TRUE(slot.offer("ПК-ВИДЕО-ДИАГ v1 второй"));
  // Takes the second report out without sending it, so that no later test in this process finds it
  // in its first frame.
  EXPECT_TRUE(slot.take());
}

// ---------------------------------------------------------------- events

TEST(Lifecycle, AccentFollowsTheChannelTheme) {
  struct Case {
    bool theme_accent;
    std::uint8_t code;
    std::uint8_t accent;
  };
  // The user's own accent is 5 throughout. Codes 3, 1 and 5 give accents 3, 6 and 2; code 0, code
  // 6 and a switched-off theme accent fall back to 5. No mapped result is 5, so a fallback cannot
  // be mistaken for a mapping.
  const Case cases[] = {{true, 3, 3}, {false, 3, 5}, {true, 0, 5}, {true, 6, 5}, {true, 1, 6}, {true, 5, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.theme_accent << " " << int(c.code));
    Rig r;
    r.app->theme_accent = c.theme_accent;
    r.app->settings.accent_idx = 5;
    r.set([&](state::State& s) {
      s.current_channel = 2;
      s.channel_themes[2] = c.code;
    });
    r.frame();
    EXPECT_EQ(r.app->applied_accent, c.accent);
  }
}

TEST(Lifecycle, TheThemeAnimationStartsOncePerChannelAndThemeAndNeverWithAnEmblem) {
  Rig r;
  r.set([](state::State& s) {
    s.current_channel = 2;
    s.channel_themes[2] = 3;
  });
  r.frame();
  // A reference to the optional inside the header, so every check below reads the value the latest
  // frame left there.
  const auto& anim = r.app->header.theme_animation;
  ASSERT_TRUE(anim);
  EXPECT_EQ(anim->theme, 3);
  // Copied out as a value: a restart would keep theme 3 and differ only in its start time.
  const auto started = anim->started_at;
  // Room 20 belongs to channel 2, so going there and back does not count as leaving the channel,
  // and the animation must not begin again.
  r.set([](state::State& s) { s.current_channel = 20; });  // its room
  r.frame();
  r.set([](state::State& s) { s.current_channel = 2; });
  r.frame();
  ASSERT_TRUE(anim);
  EXPECT_EQ(anim->started_at, started);
  // A channel with its own emblem shows the still icon.
  r.set([](state::State& s) {
    // Index 1 is the channel with id 2. The detour through channel 1 makes the coming return a
    // real change of channel, so it is the emblem that keeps the animation away.
    s.channel_list[1].has_emblem = true;
    s.current_channel = 1;
  });
  r.frame();
  r.set([](state::State& s) { s.current_channel = 2; });
  r.frame();
  EXPECT_FALSE(anim);
}

TEST(Lifecycle, ChannelEventsReachTheChannelPreferences) {
  Rig r;
  auto& prefs = r.app->chanprefs;
  // The open dialog and the typed PIN are leftovers of the join by PIN; success must clear both.
  r.app->main_window.dialogs.create_channel_open = true;
  r.app->channel_list.pin_input = "1234";
  r.set([](state::State& s) { s.pin_joined = state::PinJoinedInfo{"Штаб", "пароль"}; });
  r.frame();
  EXPECT_TRUE(prefs.is_subscribed("Штаб"));
  EXPECT_EQ(prefs.password("Штаб"), "пароль");
  EXPECT_EQ(prefs.last_channel(), "Штаб");
  EXPECT_FALSE(r.app->main_window.dialogs.create_channel_open);
  EXPECT_TRUE(r.app->channel_list.pin_input.empty());
  // The frame moves the event out of State, so a later frame does not find the same join again.
  EXPECT_FALSE(r.state->read([](const state::State& s) { return s.pin_joined.has_value(); })) << "taken";

  // A deleted favourite that was not subscribed: cleared with one save.
  prefs.scope_entry().favorite = "Старый";
  // Counts attempts, not successful writes, so the check does not depend on whether this store is
  // able to write its file.
  int saves = prefs.saves_attempted();
  r.set([](state::State& s) { s.missing_channel = "Старый"; });
  r.frame();
  EXPECT_FALSE(prefs.scope_entry().favorite);
  EXPECT_EQ(prefs.saves_attempted(), saves + 1);
  // A channel that was nowhere: no write.
  saves = prefs.saves_attempted();
  r.set([](state::State& s) { s.missing_channel = "Никакой"; });
  r.frame();
  EXPECT_EQ(prefs.saves_attempted(), saves);

  // Rename A -> A: nothing; a name subscribed twice: the first only.
  prefs.scope_entry().subscribed = {"A", "B", "A"};
  saves = prefs.saves_attempted();
  r.set([](state::State& s) { s.rename_notice = state::RenameNotice{"A", "A"}; });
  r.frame();
  EXPECT_EQ(prefs.saves_attempted(), saves);
  // With the list A, B, A, renaming A to C changes the first entry in place and gives C, B, A: the
  // order is kept and the second A stays.
  r.set([](state::State& s) { s.rename_notice = state::RenameNotice{"A", "C"}; });
  r.frame();
  EXPECT_EQ(prefs.scope_entry().subscribed, (std::vector<std::string>{"C", "B", "A"}));
}

TEST(Lifecycle, SettingsEventsAndTheOutdatedTokenText) {
  Rig r;
  // Three independent events in one change: a single frame has to apply them all, not just the
  // first it finds.
  r.set([](state::State& s) {
    s.voice_active_to_save = false;
    s.token_update = state::TokenUpdate{state::TokenUpdate::Kind::Set, "новый"};
    s.profile_update = state::ProfileUpdate{"о себе", 4};
  });
  r.frame();
  EXPECT_FALSE(r.app->settings.voice_active);
  EXPECT_EQ(r.app->settings.auth_token, "новый");
  EXPECT_EQ(r.app->settings.bio, "о себе");
  EXPECT_EQ(r.app->settings.accent_idx, 4);
  // Reads the settings back from the file, which shows that the frame saved them and did not only
  // change the copy in memory.
  const auto saved = state::Settings::load();
  EXPECT_EQ(saved.auth_token, "новый");
  EXPECT_EQ(saved.bio, "о себе");

  struct Case {
    bool token_login_pending;
    bool cleared;
  };
  // The same error text has two outcomes. While a token login awaits its answer, the saved token
  // and address are dropped; with none waiting, the text does not concern the saved token, and
  // both are kept.
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.token_login_pending);
    Rig q;
    q.app->settings.auth_token = "старый";
    q.app->settings.account_email = "a@b.test";
    q.session().token_login_sent(std::chrono::steady_clock::now());  // no new token login in this rig
    // Ends the waiting but still leaves the token marked as tried, so the next frame does not send
    // it again and turn this case into the other one.
    if (!c.token_login_pending) q.session().clear_token_login_pending();
    q.set([](state::State& s) { s.account_error = "Токен устарел, войдите снова"; });
    q.frame();
    EXPECT_EQ(q.app->settings.auth_token.has_value(), !c.cleared);
    EXPECT_EQ(q.app->settings.account_email.has_value(), !c.cleared);
    EXPECT_FALSE(q.session().token_login_pending());
  }
}

TEST(Lifecycle, ARefusedJoinDropsTheSavedPasswordAndOpensThePrompt) {
  Rig r;
  // A store that can protect its passwords, so that it writes its file.
  auto protection = platform::make_data_protection();
  ASSERT_TRUE(protection);
  state::Settings unused;
  r.app->chanprefs = chanprefs::ChannelPrefs::load_from(
      r.app->chanprefs.path, unused, std::shared_ptr<const platform::DataProtection>(std::move(*protection)),
      [](std::string_view a) { return servers::normalize_addr(a); }, [](const state::Settings&) {});
  // The assignment above replaced the whole object, including the scope the rig had set, so it has
  // to be set again before any password is stored.
  r.app->chanprefs.scope = "voice.test:7001";
  r.app->chanprefs.set_password("Тайный", "неверный");
  r.app->chanprefs.set_password("Штаб", "верный");
  // The state just after a join of channel 3 with a wrong password: the password is held until the
  // outcome is known, and the field still has typed text. The refusal must clear both.
  r.app->channel_list.join_password = std::pair(3u, std::string("неверный"));
  r.app->channel_list.password_input = "набрано";
  r.set([](state::State& s) { s.join_denied = state::JoinDenied{3, "Неверный пароль канала"}; });
  r.frame();
  EXPECT_FALSE(r.app->chanprefs.password("Тайный"));
  EXPECT_EQ(r.app->chanprefs.password("Штаб"), "верный");
  // Searches for channel names, not passwords. Finding "Штаб" proves that the file was written at
  // all, which gives the absence of "Тайный" its meaning.
  const std::string file = r.file(r.app->chanprefs.path);
  EXPECT_NE(file.find("Штаб"), std::string::npos) << file;
  EXPECT_EQ(file.find("Тайный"), std::string::npos) << file;
  EXPECT_EQ(r.app->main_window.dialogs.password_prompt_channel, 3u);
  EXPECT_EQ(r.app->main_window.dialogs.password_prompt_message, "Неверный пароль канала");
  EXPECT_TRUE(r.app->channel_list.password_input.empty());
  EXPECT_FALSE(r.app->channel_list.join_password);
  // A password refusal for a room opens the prompt for its channel.
  r.set([](state::State& s) { s.join_denied = state::JoinDenied{20, "Неверный пароль канала"}; });
  r.frame();
  EXPECT_EQ(r.app->main_window.dialogs.password_prompt_channel, 2u);
  // A refusal that is not about the password (the channel is gone, or
  // closed) opens no password dialog, and keeps the saved password.
  for (const char* reason : {"нет такого канала", "Нельзя", "канал переполнен"}) {
    SCOPED_TRACE(reason);
    // The refusal for the room left a prompt for channel 2 open. Without these resets the checks
    // below would find that old prompt.
    r.app->main_window.dialogs.password_prompt_channel.reset();
    r.app->main_window.dialogs.password_prompt_message.reset();
    // Stored again for each reason, so every pass starts with a saved password whatever the step
    // before it left behind.
    r.app->chanprefs.set_password("Штаб", "верный");
    r.set([&](state::State& s) { s.join_denied = state::JoinDenied{2, reason}; });
    r.frame();
    EXPECT_FALSE(r.app->main_window.dialogs.password_prompt_channel);
    EXPECT_FALSE(r.app->main_window.dialogs.password_prompt_message);
    EXPECT_EQ(r.app->chanprefs.password("Штаб"), "верный");
  }
  // The password sent with a join is saved once the user is in.
  r.app->channel_list.join_password = std::pair(3u, std::string("новый"));
  // Arriving in channel 3, the id held in join_password, is the proof that the password was right;
  // only then does it move into the preferences.
  r.set([](state::State& s) { s.current_channel = 3; });
  r.frame();
  EXPECT_EQ(r.app->chanprefs.password("Тайный"), "новый");
  EXPECT_FALSE(r.app->main_window.dialogs.password_prompt_channel);
  EXPECT_FALSE(r.app->channel_list.join_password);
}

TEST(Lifecycle, TheDefaultChannelIsNeverRemembered) {
  Rig r;
  r.set([](state::State& s) { s.current_channel = 1; });
  r.frame();
  EXPECT_FALSE(r.app->chanprefs.last_channel());
  // Entering a room counts as entering its channel: "Штаб" is remembered, not the name of the
  // room.
  r.set([](state::State& s) { s.current_channel = 20; });
  r.frame();
  EXPECT_EQ(r.app->chanprefs.last_channel(), "Штаб");
  EXPECT_TRUE(r.app->chanprefs.is_subscribed("Штаб"));
}

TEST(Lifecycle, ThePendingEmblemGoesToTheChannelOwnedByTheOwnAccount) {
  Rig r;
  // The emblem waits under the channel's name, because the channel has no id until it appears in
  // the list.
  r.files().set_pending_emblem(std::string("Новый"), std::vector<std::uint8_t>{1, 2, 3});
  r.set([](state::State& s) {
    s.own_user = 1;
    s.own_account = 77;
    auto c = channel(9, "Новый");
    c.owner = 1;  // the user id, not the account: not ours
    s.channel_list.push_back(c);
  });
  r.frame();
  EXPECT_TRUE(r.drain_of<net::cmd::UploadChannelEmblem>().empty());
  EXPECT_TRUE(r.files().pending_emblem());
  // Channel 9 with the same name and a foreign owner is still ahead in the list, so a search that
  // stopped at the first matching name would never reach channel 10. Name and owner have to match
  // in the same entry.
  r.set([](state::State& s) {
    auto c = channel(10, "Новый");
    c.owner = 77;
    s.channel_list.push_back(c);
  });
  r.frame();
  EXPECT_EQ(r.drain_of<net::cmd::UploadChannelEmblem>(),
            (std::vector<net::cmd::UploadChannelEmblem>{{{1, 2, 3}, 10}}));
  EXPECT_FALSE(r.files().pending_emblem());
}

// ---------------------------------------------------------------- links

TEST(Lifecycle, OnlyHttpsLinksOfTheirOwnHostAreOpened) {
  const std::string web = deeplink::web_origin();
  const std::string provider = "https://" + std::string(app::oauth_host_setting());
  struct Case {
    const char* name;
    bool offer;  // the site-login offer, else the provider's link
    std::string url;
    // Nothing means the link must open. Otherwise this is the scheme and host that the log has to
    // name.
    std::optional<std::string> refused;
  };
  // Each kind of link has one host of its own, so the provider's link is refused even on the web
  // origin. In a URL, text before "@" is user data: the last case begins with the right origin,
  // yet its host is evil.test, and a comparison of prefixes would let it through.
  const std::vector<Case> cases = {
      {"offer on the web origin", true, web + "/login?c=1", std::nullopt},
      {"provider on its host", false, provider + "/authorize?x=1", std::nullopt},
      {"provider link on the web origin", false, web + "/authorize", "https://" + app::web_origin_host()},
      {"other host", true, "https://evil.test/login", "https://evil.test"},
      {"http", true, "http://" + app::web_origin_host() + "/login", "http://" + app::web_origin_host()},
      {"file", true, "file:///etc/passwd", "file://"},
      {"javascript", false, "javascript:alert(1)", "javascript://"},
      {"user before the host", true, "https://x@evil.test/", "https://evil.test"},
      {"user naming the origin", true, web + "@evil.test/", "https://evil.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    std::vector<std::pair<std::string, std::string>> launched;
    r.seams().launch = [&](const std::string& p, const std::string& a) {
      launched.emplace_back(p, a);
      return true;
    };
    r.set([&](state::State& s) {
      if (c.offer) s.site_login_offer = state::SiteLoginOffer{c.url, "КОД"};
      else s.auth_url = c.url;
    });
    r.frame();
    // A second frame with nothing changed: an accepted link must not be launched twice, nor a
    // refused one be tried later.
    r.frame();
    if (!c.refused) {
      EXPECT_EQ(launched, (std::vector<std::pair<std::string, std::string>>{{"xdg-open", c.url}}));
    } else {
      EXPECT_TRUE(launched.empty());
      const std::string log = r.file(r.appdata() / "TALVORIN" / "client.log");
      // The line break right after the host is part of the match, so the log line ends there and
      // does not carry the path or query of the refused link.
      EXPECT_NE(log.find("[ui] ссылку не открываю: " + *c.refused + "\n"), std::string::npos) << log;
    }
    // A site-login offer is marked as opened even when its link was refused, so it is settled
    // either way; the provider's link leaves this flag alone.
    EXPECT_EQ(r.app->login.offer_opened, c.offer);
  }
  // A missing opener is logged.
  Rig r;
  r.seams().launch = [](const std::string&, const std::string&) { return false; };
  r.set([&](state::State& s) { s.auth_url = provider + "/a"; });
  r.frame();
  EXPECT_NE(r.file(r.appdata() / "TALVORIN" / "client.log").find("xdg-open не запустился"), std::string::npos);
}

// ---------------------------------------------------------------- invite hand-over

TEST(Lifecycle, InviteHandOver) {
  using deeplink::InviteLink;
  struct Case {
    const char* name;
    InviteLink invite;
    std::vector<net::NetCommand> sent;
    std::optional<std::uint32_t> prompt;
    std::optional<std::string> saved_password;  // for the invite's channel, after the frame
  };
  // The link's fields are channel, server, password and PIN. "voice.test" carries no port and
  // still matches the session on voice.test:7001. The password of an unlisted channel is saved at
  // once, as there is no id by which a later arrival could confirm it.
  const std::vector<Case> cases = {
      {"current server", {"Штаб", "voice.test", std::nullopt, std::nullopt}, {net::cmd::JoinChannel{std::nullopt, 2}}, {}, {}},
      {"PIN wins", {"Штаб", std::nullopt, std::nullopt, "12345678"}, {net::cmd::JoinByPin{"12345678"}}, {}, {}},
      {"password channel without password", {"Тайный", std::nullopt, std::nullopt, std::nullopt}, {}, 3u, {}},
      {"password channel with password", {"Тайный", std::nullopt, "ключ", std::nullopt}, {net::cmd::JoinChannel{"ключ", 3}}, {}, {}},
      {"unlisted with password", {"Скрытый", std::nullopt, "тсс", std::nullopt}, {net::cmd::JoinChannelByName{"Скрытый", "тсс"}}, {}, "тсс"},
      {"already in", {"Штаб", std::nullopt, std::nullopt, std::nullopt}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    // The case is picked by its name, so renaming it in the table would silently skip this setup.
    if (std::string_view(c.name) == "already in") r.set([](state::State& s) { s.current_channel = 2; });
    // Lets the application react to the channel set above, and the drain then removes those
    // commands before the invite arrives.
    r.frame();
    r.drain();
    r.session().receive_invite(c.invite);
    r.frame();
    std::vector<net::NetCommand> sent;
    for (auto& cmd : r.drain())
      if (!std::holds_alternative<net::cmd::RequestChannelMembers>(cmd) && !std::holds_alternative<net::cmd::CheckUpdate>(cmd))
        sent.push_back(cmd);
    EXPECT_EQ(sent, c.sent);
    // The invite is used up in every case, including those that only open the prompt or send
    // nothing.
    EXPECT_FALSE(r.session().pending_invite());
    EXPECT_EQ(r.app->main_window.dialogs.password_prompt_channel, c.prompt);
    EXPECT_EQ(r.app->chanprefs.password(c.invite.channel), c.saved_password);
  }
  // With a password for a listed channel: saved once the user is in.
  Rig p;
  p.session().receive_invite(InviteLink{"Тайный", std::nullopt, "ключ", std::nullopt});
  p.frame();
  p.set([](state::State& s) { s.current_channel = 3; });
  p.frame();
  EXPECT_EQ(p.app->chanprefs.password("Тайный"), "ключ");
}

TEST(Lifecycle, AnInviteForAnotherServerConnectsOnceAndJoinsThereOnly) {
  Rig r;
  r.session().receive_invite(deeplink::InviteLink{"Штаб", "other.test", std::nullopt, std::nullopt});
  r.frame();
  auto connects = r.drain_of<net::cmd::Connect>();
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].address, "other.test:7001");
  // In memory the new server counts at once, while the check below finds the old one in the file;
  // the two differ until the connection succeeds.
  EXPECT_EQ(r.app->settings.last_server, "other.test:7001");
  // The file keeps the user's server until the link's one answers.
  EXPECT_EQ(state::Settings::load().last_server, "voice.test:7001");
  // Still the old session for a frame, then connecting, then failed: no join, no second Connect.
  r.frame();
  r.set([](state::State& s) { s.conn_status = state::ConnStatus::connecting(); });
  r.frame();
  r.set([](state::State& s) { s.conn_status = state::ConnStatus::failed("нет"); });
  r.frame();
  auto cmds = r.drain();
  for (auto& c : cmds) {
    EXPECT_FALSE(std::holds_alternative<net::cmd::Connect>(c));
    EXPECT_FALSE(std::holds_alternative<net::cmd::JoinChannel>(c));
  }
  // A failed attempt does not use up the invite; it waits until that server is connected.
  EXPECT_TRUE(r.session().pending_invite());
  r.set([](state::State& s) {
    s.conn_status = state::ConnStatus::connected();
    s.session_server = "other.test:7001";
  });
  r.frame();
  // The join goes out only now that session_server names the invited address. The rig's channel
  // list is unchanged, so "Штаб" still resolves to id 2.
  EXPECT_EQ(r.drain_of<net::cmd::JoinChannel>(), (std::vector<net::cmd::JoinChannel>{{std::nullopt, 2}}));
  EXPECT_FALSE(r.session().pending_invite());
  EXPECT_EQ(state::Settings::load().last_server, "other.test:7001") << "saved once it answered";
}

TEST(Lifecycle, AnInvitesServerIsCheckedAndSavedOnlyOnceItAnswers) {
  struct Case {
    const char* name;
    std::string server;     // as the link carries it, decoded
    bool dialled;
    const char* saved_after;  // last_server in the file after the connection came up
  };
  const Case cases[] = {
      {"a NUL and raw bytes", std::string("\xff\xfe\0", 3), false, nullptr},
      {"port 99999", "other.test:99999", false, nullptr},
      {"a 5,000-character host", std::string(5'000, 'a') + ".test", false, nullptr},
      {"a good link", "other.test:7002", true, "other.test:7002"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.frame();
    r.drain();
    // The log already has lines from the rig's start. Its length is used below to look only at
    // what the invite added.
    const std::string log_before = r.file(r.appdata() / "TALVORIN" / "client.log");
    const std::string file_before = state::Settings::load().last_server;
    r.session().receive_invite(deeplink::InviteLink{"Штаб", c.server, std::nullopt, std::nullopt});
    r.frame();
    const auto connects = r.drain_of<net::cmd::Connect>();
    if (!c.dialled) {
      EXPECT_TRUE(connects.empty());
      EXPECT_FALSE(r.session().pending_invite()) << "a refused link is dropped";
      EXPECT_EQ(r.app->settings.last_server, "voice.test:7001");
      EXPECT_EQ(state::Settings::load().last_server, file_before);
      ASSERT_TRUE(r.app->main_window.notice);
      EXPECT_EQ(r.app->main_window.notice->rfind("Приглашение отклонено: ", 0), 0u) << *r.app->main_window.notice;
      const std::string log = r.file(r.appdata() / "TALVORIN" / "client.log").substr(log_before.size());
      EXPECT_NE(log.find("[app] приглашение отклонено: "), std::string::npos) << log;
      EXPECT_EQ(log.find('\0'), std::string::npos) << "the refused text is not logged";
      continue;
    }
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].address, c.server);
    EXPECT_EQ(state::Settings::load().last_server, "voice.test:7001") << "not before it answered";
    // A setting saved meanwhile does not write the unconfirmed server either.
    r.app->session.save_settings();
    EXPECT_EQ(state::Settings::load().last_server, "voice.test:7001");
    r.set([](state::State& s) { s.conn_status = state::ConnStatus::connecting(); });
    r.frame();
    r.set([&](state::State& s) {
      s.conn_status = state::ConnStatus::connected();
      s.session_server = c.server;
    });
    r.frame();
    // saved_after is a null pointer for the refused links. The continue above keeps them away from
    // this comparison, which must not be given a null C string.
    EXPECT_EQ(state::Settings::load().last_server, c.saved_after);
  }
}

TEST(Lifecycle, AHandOverWhileIdleBringsTheWindowForwardAndConnectsOnce) {
  // The plain rig, not Rig: the test is about a client without a connection, so State is left
  // untouched.
  AppRig r;
  r.session().skip_auto_connect();
  std::filesystem::create_directories(r.appdata() / "TALVORIN");
  // The request is handed over as a file in the data folder, and it must be there before the frame
  // that looks for it.
  std::ofstream(r.appdata() / "TALVORIN" / "join_request") << "talvorin://join?ch=A";
  r.frame();
  const auto& cmds = r.ui.commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<uictx::viewport_cmd::Visible>(cmds[0]));
  EXPECT_TRUE(std::get<uictx::viewport_cmd::Visible>(cmds[0]).on);
  EXPECT_TRUE(std::holds_alternative<uictx::viewport_cmd::Focus>(cmds[1]));
  r.frame();
  // Nothing was drained in between, so this counts both frames. Automatic connecting is switched
  // off, which leaves the request as the source of the single Connect.
  EXPECT_EQ(r.drain_of<net::cmd::Connect>().size(), 1u);
}

// ---------------------------------------------------------------- channel-proxy flag

TEST(Lifecycle, TheOpenChannelFlagIsWrittenOnlyForTheOpenChannel) {
  struct Case {
    const char* name;
    bool open;
    std::uint32_t id;
    bool changes;
  };
  // The open channel is 2. Room 20 belongs to it and so counts as open too, while channel 3 does
  // not, and with no open channel there is nothing to write to.
  const Case cases[] = {{"room of the open channel", true, 20, true},
                        {"the open channel", true, 2, true},
                        {"another channel", true, 3, false},
                        {"no open channel", false, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.set([&](state::State& s) {
      if (c.open) s.channel_proxy = state::ChannelProxyState{{}, 2, false, 1};
    });
    // State's revision grows by one with each write, so comparing it shows not only the flag but
    // also that a call for another channel wrote nothing at all.
    const auto before = r.state->read([](const state::State& s) { return s.revision(); });
    r.app->local_proxy.set_open_channel_flag(c.id, true);
    // Both values come out of one read, so they describe the same State.
    const auto [after, flag] = r.state->read([](const state::State& s) {
      return std::pair(s.revision(), s.channel_proxy && s.channel_proxy->proxy_enabled);
    });
    EXPECT_EQ(after, before + (c.changes ? 1 : 0));
    EXPECT_EQ(flag, c.changes);
    // The command is sent in all four cases, with the id as it was given: for the room it carries
    // 20, not 2. Only the local copy depends on which channel is open.
    EXPECT_EQ(r.drain_of<net::cmd::SetChannelProxyFlag>(), (std::vector<net::cmd::SetChannelProxyFlag>{{c.id, true}}));
  }
}

}  // namespace

// The offline and login screens open only pages of the web origin and of
// the developer's site; the same checks as the server's links.
TEST(Lifecycle, TheOfflineScreensOpenOnlyTheWebOriginAndTheDevelopersSite) {
  const std::string web = servers::web_origin();
  const std::string dev(ui::developer_url());
  struct Case {
    std::string url;
    bool opens;
  };
  const Case cases[] = {
      {web + "/download", true},
      {dev, true},
      {dev + "/about", true},
      {"https://evil.test/download", false},
      {"http://" + web.substr(8) + "/download", false},
      {web + "@evil.test/", false},
      {"https://x@" + web.substr(8) + "/", false},
      {web + "/a b", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Rig r;
    std::vector<std::string> launched;
    r.seams().launch = [&](const std::string& p, const std::string& a) {
      launched.push_back(p + " " + a);
      return true;
    };
    // Called directly, without a frame, so the return value can be checked together with what was
    // launched.
    EXPECT_EQ(r.session().open_https(c.url), c.opens);
    if (c.opens) {
      EXPECT_EQ(launched, std::vector<std::string>{"xdg-open " + c.url});
    } else {
      EXPECT_TRUE(launched.empty());
      EXPECT_NE(r.file(r.appdata() / "TALVORIN" / "client.log").find("[ui] ссылку не открываю: "), std::string::npos);
    }
  }
}

namespace {

TEST(DataFolder, AFolderThatCannotBeMadeIsSaidInTheLogOnStderrAndOnScreenWithItsPath) {
  AppRig r;
  // APPDATA under a plain file: the data folder can never be made there
  // (whoever runs the test, root included).
  const auto blocker = r.appdata() / "файл";
  std::ofstream(blocker) << "x";
  // Set after the rig is built and before its first frame. The message below names this folder, so
  // the frame goes by the environment as it finds it then.
  tal_test::EnvOverride appdata("APPDATA", blocker.string());
  const auto folder = (blocker / "TALVORIN").string();
  // Capturing surrounds only the one frame, so output from building the rig cannot satisfy the
  // check. Each capture has to be ended by a matching GetCapturedStderr.
  testing::internal::CaptureStderr();
  r.frame();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string expected = "Папка данных недоступна: " + folder + " (на пути к ней лежит файл)";
  EXPECT_NE(err.find(expected), std::string::npos) << err;
  ASSERT_TRUE(r.app->main_window.notice);
  EXPECT_EQ(*r.app->main_window.notice, expected);
  EXPECT_GT(r.app->main_window.notice_until, 0.0);
  // Said once, not every frame.
  r.app->main_window.notice.reset();
  r.frame();
  EXPECT_FALSE(r.app->main_window.notice);
}

TEST(DataFolder, AUsableFolderIsMadeOwnerOnlyAndSaysNothing) {
  AppRig r;
  testing::internal::CaptureStderr();
  r.frame();
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("Папка данных"), std::string::npos);
  EXPECT_FALSE(r.app->main_window.notice);
  // Unlike Rig, this test does not create the folder beforehand; if it exists now, the frame made
  // it.
  const auto folder = r.appdata() / "TALVORIN";
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  // The mask keeps the nine read, write and execute bits and ignores special ones such as
  // set-group-ID, which a parent folder may pass on. What remains must be 0700.
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_FALSE(std::filesystem::exists(folder / ".write-check")) << "the probe is removed";
}

}  // namespace
