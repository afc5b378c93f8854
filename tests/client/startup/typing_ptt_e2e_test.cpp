// Typing never keys the microphone: the real program under its own Xvfb and
// openbox, its voice engine on the test run's PulseAudio daemon (the
// tal_pulse fixture, whose default source is a 440 Hz sine), on air in
// push-to-talk mode on Space against tools/testserver --voice with a talcli
// member in the channel. The keys go in through XTEST (xdotool without
// --window), as a keyboard's do, so the program's keyboard hook sees them.
// The server's "VOICE user=" lines count the program's voice datagrams.
//
//   Space held outside any field: voice goes out.
//   "a b c d e f" typed into the composer, the channel search and the
//   settings' nickname, and Space held in a field: none goes out; the
//   composer's line reaches the member as typed.
//   The mute key "M" typed into a field (the composer, the chat search, the
//   nickname) does not mute (no SetMuted at the server); pressed outside a
//   field it does.
//   With no sound server, the bar says the microphone did not open and a
//   push-to-talk press is answered with the notice.
// Every child is stopped by its own PID.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "program_fixture.h"
#include "test_server.h"

namespace {

using namespace program_e2e;
using namespace std::chrono_literals;
using tal_test::EnvOverride;
namespace fs = std::filesystem;

// Voice datagrams a 1.5 s hold of Space must reach the server with.
constexpr std::size_t kKeyedFrames = 5;

class TypingPtt : public Program {
 protected:
  void start_voice_server() {
    const std::string script = e2e::signed_in_script(TAL_WIREDUMP_PATH, dir_.path());
    ASSERT_FALSE(script.empty());
    server_ = std::make_unique<tal_test::TestServer>(tal_test::TestServerOptions{.voice = true, .time_limit_s = 170, .channels = "Лобби", .script = script});
    ASSERT_TRUE(server_->listening());
    address_ = server_->address();
    state::Settings s;
    s.nickname = "Проверка";
    s.last_server = address_;
    s.onboarding_done = true;
    s.ptt_key = "Space";
    s.mute_key = "M";
    s.vox_enabled = false;
    state::Settings::save(s);
  }
  // The server's lines so far read in; how many of them are voice datagrams
  // and how many carry `what`.
  std::size_t server_count(const std::string& what) {
    for (int i = 0; i < 100'000 && server_->read_line(30ms); ++i) {
    }
    return static_cast<std::size_t>(std::count_if(server_->lines().begin(), server_->lines().end(),
                                                   [&](const std::string& l) { return l.find(what) != std::string::npos; }));
  }
  std::size_t voice_count() { return server_count("VOICE user="); }
  std::size_t mute_count() { return server_count("\"name\":\"SetMuted\""); }
  // XTEST keys: seen by the window with the focus and by the keyboard hook.
  void xkey(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    run(argv);
  }
  void hold_space(std::chrono::milliseconds ms) {
    xkey({"keydown", "space"});
    // A measurement window: the hold's length is the gesture measured.
    std::this_thread::sleep_for(ms);
    xkey({"keyup", "space"});
  }
  void xtype(const std::string& text) { xkey({"type", "--delay", "80", text}); }
  bool click_until_shown(const std::string& label, const std::string& shown) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!click_item(window_, items_, label)) return false;
      if (eventually([&] { return read_items(items_).count(shown) > 0; }, 5s)) return true;
    }
    return false;
  }
  // The server's voice count once it has stood still for a second (at most
  // six): on a loaded machine its lines may come well after the datagrams.
  std::size_t settled_voice_count() {
    std::size_t last = voice_count();
    for (int i = 0; i < 6; ++i) {
      std::this_thread::sleep_for(1s);
      const std::size_t now = voice_count();
      if (now == last) break;
      last = now;
    }
    return last;
  }
  // Voice datagrams that came while `act` ran and until the server's count
  // settled after it (the engine's queue drains, the lines are read).
  template <class F>
  std::size_t voice_during(F&& act) {
    const std::size_t before = voice_count();
    act();
    return settled_voice_count() - before;
  }

  std::unique_ptr<tal_test::TestServer> server_;
  std::string address_, window_;
  fs::path items_;
};

TEST_F(TypingPtt, TypingInFieldsSendsNoVoiceAndDoesNotMute) {
  EnvOverride pulse{"PULSE_SERVER", "unix:" TAL_PULSE_SOCKET};
  ASSERT_NO_FATAL_FAILURE(start_voice_server());
  items_ = dir_.path() / "items.txt";
  EnvOverride items_env{"TAL_UI_ITEMS", items_.string()};
  window_ = start_first();
  ASSERT_FALSE(window_.empty());
  ASSERT_TRUE(eventually([&] { return read_items(items_).count("voice_bar:on_air") > 0; }, 40s)) << slurp(items_) << log();
  ASSERT_TRUE(eventually([&] { return read_items(items_).count("composer_text") > 0; }, 20s)) << slurp(items_);

  e2e::ChildProcess member({TAL_TALCLI_PATH, "--server", address_, "--nick", "Слушатель", "--appdata",
                            (dir_.path() / "talcli").string(), "--join", "Лобби", "--seconds", "150"});
  ASSERT_TRUE(member.wait_for(R"({"event":"members")", 20s)) << ::testing::PrintToString(member.lines());
  run({"/usr/bin/xdotool", "windowactivate", "--sync", window_});
  ASSERT_TRUE(eventually([&] { return active_window() == window_ + "\n"; }, 5s)) << active_window();
  // On air: a join leaves the program in the chat only; the bar's button
  // puts it on air (the server sees SetVoiceActive true).
  server_count("");
  if (!std::any_of(server_->lines().begin(), server_->lines().end(),
                   [](const std::string& l) { return l.find(R"("name":"SetVoiceActive","fields":{"active":true})") != std::string::npos; })) {
    ASSERT_TRUE(click_item(window_, items_, "voice_bar:on_air"));
    ASSERT_TRUE(recv_of(*server_, "SetVoiceActive", 10s, R"("active":true)")) << "the program did not go on air";
  }
  // No field holds the keyboard: a click on the members' title, no widget.
  ASSERT_TRUE(click_item(window_, items_, "members_title"));
  // The typing grace a field leaves behind runs out: nothing on screen
  // tells its end, so this waits out its length (a measurement window of
  // the product's timer, not of a gesture).
  std::this_thread::sleep_for(2s);

  // Space held outside any field keys the microphone.
  const std::size_t outside = voice_during([&] { hold_space(1500ms); });
  // About 75 frames in 1.5 s on a quiet machine; a loaded one delivers far
  // fewer, and what tells keyed from silent is some against none.
  EXPECT_GE(outside, kKeyedFrames) << "Space held outside a field sent no voice\n"
                          << ::testing::PrintToString(std::vector<std::string>(
                                 server_->lines().end() - std::min<std::ptrdiff_t>(20, server_->lines().size()), server_->lines().end()))
                          << "\n" << log() << slurp(dir_.path() / "data" / "TALVORIN" / "client.log");

  // The composer: the line goes out as typed, and no voice with it.
  ASSERT_TRUE(read_items(items_).count("composer_text"));
  click_item_landed(window_, items_, "composer_text");  // the field shows its focus
  const std::size_t in_composer = voice_during([&] {
    redrawn_after(window_, items_, "composer_text", [&] { xtype("a b c d e f"); });  // the line shows
    xkey({"key", "Return"});
  });
  EXPECT_EQ(in_composer, 0u) << "typing in the composer sent voice";
  bool arrived = false;
  for (int i = 0; i < 200 && !arrived; ++i) {
    auto l = member.read_line(15s);
    if (!l) break;
    auto j = nlohmann::json::parse(*l, nullptr, false);
    arrived = !j.is_discarded() && j.value("event", "") == "chat" && j.value("nick", "") == "Проверка" &&
              j.value("text", "") == "a b c d e f";
  }
  EXPECT_TRUE(arrived) << ::testing::PrintToString(member.lines());
  // Space held in the composer (it fills with spaces, which are then erased).
  ASSERT_TRUE(read_items(items_).count("composer_text"));
  click_item_landed(window_, items_, "composer_text");  // the field shows its focus
  EXPECT_EQ(voice_during([&] { hold_space(1500ms); }), 0u) << "Space held in the composer sent voice";
  // The mute key typed into the composer does not mute.
  const std::size_t mutes_before = mute_count();
  xtype("m");
  // A measurement window: a second in which the mute may not come.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(mute_count(), mutes_before) << "the mute key typed into the composer muted the microphone";
  xkey({"key", "--delay", "20", "--repeat", "80", "BackSpace"});

  // The channel list's search: typed, then Space held inside it.
  ASSERT_TRUE(read_items(items_).count("channel_search"));
  click_item_landed(window_, items_, "channel_search");  // the field shows its focus
  const std::size_t in_channels = voice_during([&] {
    xtype("a b c d e f");
    hold_space(1500ms);
  });
  EXPECT_EQ(in_channels, 0u) << "typing in the channel list's search sent voice";
  redrawn_after(window_, items_, "channel_search", [&] { xkey({"key", "Escape"}); });  // the field lets go

  // The chat search in the channel header: the same.
  ASSERT_TRUE(click_until_shown("header_search", "header_search_field")) << slurp(items_);
  ASSERT_TRUE(read_items(items_).count("header_search_field"));
  click_item_landed(window_, items_, "header_search_field");  // the field shows its focus
  const std::size_t in_search = voice_during([&] {
    xtype("a b c d e f");
    hold_space(1500ms);
  });
  EXPECT_EQ(in_search, 0u) << "typing in the channel search sent voice";
  // The mute key typed into the field does not mute.
  xtype("m");
  // A measurement window: a second in which the mute may not come.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(mute_count(), mutes_before) << "the mute key typed into the search muted the microphone";
  redrawn_after(window_, items_, "header_search_field", [&] { xkey({"key", "Escape"}); });  // the field lets go

  // The settings' nickname.
  ASSERT_TRUE(click_until_shown("voice_bar:settings", "settings_tab#9")) << slurp(items_);
  if (read_items(items_).count("settings_nickname") == 0) {
    ASSERT_TRUE(click_until_shown("settings_tab#9", "settings_nickname")) << slurp(items_);  // "АККАУНТ"
  }
  ASSERT_TRUE(read_items(items_).count("settings_nickname"));
  click_item_landed(window_, items_, "settings_nickname");  // the field shows its focus
  const std::size_t in_nickname = voice_during([&] {
    xtype("a b c d e f");
    hold_space(1500ms);
  });
  EXPECT_EQ(in_nickname, 0u) << "typing in the settings' nickname sent voice";
  xtype("m");
  // A measurement window: a second in which the mute may not come.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(mute_count(), mutes_before) << "the mute key typed into the nickname muted the microphone";
  // Closed again (Escape leaves the field, a second closes the window).
  redrawn_after(window_, items_, "settings_nickname", [&] { xkey({"key", "Escape"}); });  // the field lets go
  if (read_items(items_).count("settings_nickname") > 0) xkey({"key", "Escape"});
  ASSERT_TRUE(eventually([&] { return read_items(items_).count("settings_nickname") == 0; }, 5s)) << slurp(items_);
  ASSERT_TRUE(click_item(window_, items_, "members_title"));  // no field holds the keyboard
  // The typing grace a field leaves behind runs out: nothing on screen
  // tells its end, so this waits out its length (a measurement window of
  // the product's timer, not of a gesture).
  std::this_thread::sleep_for(2s);

  // Outside the fields again the keys act: the hook was not simply deaf.
  // Up to three holds: on a loaded machine the settings window's last frames
  // may still be on their way when the first one starts.
  std::size_t after = 0;
  std::vector<std::size_t> per_hold;
  for (int hold = 0; hold < 3 && after < 20; ++hold) {
    per_hold.push_back(voice_during([&] { hold_space(1500ms); }));
    after += per_hold.back();
  }
  EXPECT_GE(after, kKeyedFrames) << "Space held outside a field sent no voice after the fields; per hold "
                        << ::testing::PrintToString(per_hold) << "\n"
                        << log();
  xkey({"key", "m"});
  EXPECT_TRUE(eventually([&] { return mute_count() > mutes_before; }, 5s)) << "the mute key outside a field did not mute";
}

// No sound server (PULSE_SERVER names a socket nobody listens on): on air,
// the bar tells that the microphone did not open instead of its on-air
// indicator, and Space held outside a field is answered with the notice; no
// voice goes out.
TEST_F(TypingPtt, PushToTalkWithNoSoundServerIsToldOnScreen) {
  EnvOverride pulse{"PULSE_SERVER", "unix:" + (dir_.path() / "no-sound-server").string()};
  ASSERT_NO_FATAL_FAILURE(start_voice_server());
  items_ = dir_.path() / "items.txt";
  EnvOverride items_env{"TAL_UI_ITEMS", items_.string()};
  window_ = start_first();
  ASSERT_FALSE(window_.empty());
  ASSERT_TRUE(eventually([&] { return read_items(items_).count("voice_bar:on_air") > 0; }, 40s)) << slurp(items_) << log();
  run({"/usr/bin/xdotool", "windowactivate", "--sync", window_});
  ASSERT_TRUE(eventually([&] { return active_window() == window_ + "\n"; }, 5s)) << active_window();
  server_count("");
  if (!std::any_of(server_->lines().begin(), server_->lines().end(),
                   [](const std::string& l) { return l.find(R"("name":"SetVoiceActive","fields":{"active":true})") != std::string::npos; })) {
    ASSERT_TRUE(click_item(window_, items_, "voice_bar:on_air"));
    ASSERT_TRUE(recv_of(*server_, "SetVoiceActive", 10s, R"("active":true)")) << "the program did not go on air";
  }
  ASSERT_TRUE(eventually([&] { return read_items(items_).count("ptt_mic_failure") > 0; }, 10s))
      << "the bar does not tell the microphone's failure\n" << slurp(items_);
  EXPECT_EQ(read_items(items_).count("ptt_on_air"), 0u);
  EXPECT_EQ(read_items(items_).count("notice_text"), 0u) << "a notice before any press";
  ASSERT_TRUE(click_item(window_, items_, "members_title"));  // no field holds the keyboard
  // The typing grace a field leaves behind runs out: nothing on screen
  // tells its end, so this waits out its length (a measurement window of
  // the product's timer, not of a gesture).
  std::this_thread::sleep_for(2s);
  const std::size_t sent = voice_during([&] { hold_space(1500ms); });
  EXPECT_TRUE(eventually([&] { return read_items(items_).count("notice_text") > 0; }, 5s))
      << "Space held with no sound server was not answered on screen\n" << slurp(items_) << log();
  EXPECT_EQ(sent, 0u);
}

}  // namespace
