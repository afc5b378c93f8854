// App::create and the App helpers: the start order's observable results
// (first commands, zoom, invite, the once-per-process hook thread),
// ui-prefs.json (checked with Python's json), App::connect, the file
// drafts, stop_broadcast and set_avatar (pictures made and read back by
// Python's PIL).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app.h"
#include "avatarcrop/avatarcrop.h"
#include "app/session/crash_upload.h"
#include "uiprefs/uiprefs.h"
#include "app_rig.h"
#include "headless_ui.h"
#include "hotkey/hotkey_config.h"
#include "net/network.h"
#include "net/network_options.h"
#include "scratch.h"
#include "theme/palette.h"
#include "theme/theme.h"

namespace {

using tal_test::EnvOverride;
using tal_test::ScratchDir;

// Reads in binary, so bytes come back unaltered. A file that can't be opened gives an empty
// string, the same result as an empty file.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The script and its arguments go to the shell inside single quotes, so scripts write their Python
// strings with double quotes. The result is the status from std::system, not Python's exit code:
// on Linux sys.exit(1) comes back as 256. Callers therefore compare it with 0.
int run_python(const std::string& script, const std::vector<std::string>& args = {}) {
  std::string cmd = "/usr/bin/python3 -c '" + script + "'";
  for (auto& a : args) cmd += " '" + a + "'";
  return std::system(cmd.c_str());
}

// A core as start_network makes it, with nothing in the background, whose
// command channel is the test's.
struct CoreRig {
  // Empty until the starter has run. drained_kinds() dereferences it without a check, which is why
  // tests assert starts == 1 first.
  std::optional<net::Receiver<net::NetCommand>> rx;
  int starts = 0;
  state::Settings seen;
  // The returned callable keeps a pointer to this rig, so the rig must still exist when
  // App::create calls it. Tests declare the rig before the app, which also destroys it after the
  // app.
  auto starter() {
    return [this](state::RepaintHook hook, state::StateHandle st, const state::Settings& s) {
      ++starts;
      seen = s;
      auto impl = std::make_shared<net::NetOptionsImpl>();
      // An empty task set and a log that drops its text: this is what keeps the core quiet in the
      // background while start_network itself is the real one.
      impl->tasks = {};
      impl->log = [](std::string_view) {};
      auto h = std::make_unique<net::NetHandle>(net::start_network(std::move(hook), nullptr, st, s, net::NetOptions{impl}));
      auto [tx, r] = net::make_unbounded_channel<net::NetCommand>();
      // Swapping the handle's sender after the start means that whatever the application sends
      // through the handle queues up here, where the test can count it.
      h->cmd_tx = tx;
      rx.emplace(std::move(r));
      return h;
    };
  }
  // Takes what is queued now, without waiting, and returns the variant index of each command in
  // sending order. Draining consumes: a second call sees just what was sent in between, which
  // tests use to drop the start's commands before a frame.
  std::vector<std::size_t> drained_kinds() {
    std::vector<std::size_t> out;
    while (auto r = rx->try_recv()) out.push_back(r.value->index());
    return out;
  }
};

// Points APPDATA at a scratch directory for the length of one test. Member order matters: appdata_
// is initialised from dir_, and on teardown it is destroyed before the directory it names.
class AppStart : public ::testing::Test {
 protected:
  ScratchDir dir_;
  EnvOverride appdata_{"APPDATA", dir_.path().string()};
  testui::HeadlessUi ui_;
  hotkey::HotkeyConfig hotkeys_;
  // Back to 0 for each test, since gtest builds a new fixture every time, whereas the hook start
  // it counts happens once per process.
  int hook_spawns_ = 0;

  // The result refers to the core rig, this fixture and hotkeys_ by pointer, so it must be used
  // while all three exist.
  app::AppStart start(CoreRig& core, std::vector<std::string> args = {}) {
    app::AppStart s;
    s.start_core = core.starter();
    s.spawn_hotkey_thread = [this] { ++hook_spawns_; };
    s.hotkey_config = &hotkeys_;
    s.args = std::move(args);
    return s;
  }
  // Replaces the whole file. It has to run before App::create, which takes its settings from
  // there. The temporary stream closes at the end of the statement, so the text is on disk when
  // the function returns.
  void write_settings(const std::string& json) {
    std::filesystem::create_directories(dir_.path() / "TALVORIN");
    std::ofstream(dir_.path() / "TALVORIN" / "settings.json") << json;
  }
};

TEST_F(AppStart, FirstCommandsAreDiscoverRefreshCheckInThatOrderAndNoWaveCommand) {
  CoreRig core;
  auto app = app::App::create(ui_.ctx(), start(core));
  ASSERT_EQ(core.starts, 1);
  // The expected indices come from building each command, not from literal numbers, so reordering
  // the variant's alternatives does not break the test.
  const std::vector<std::size_t> want{net::NetCommand(net::cmd::DiscoverLan{}).index(),
                                      net::NetCommand(net::cmd::RefreshServers{}).index(),
                                      net::NetCommand(net::cmd::CheckUpdate{}).index()};
  // The whole list is compared, so an extra command of another kind fails here too; that is how
  // the absence of a wave command is checked.
  EXPECT_EQ(core.drained_kinds(), want);
  EXPECT_FALSE(app->session.pending_invite());
  EXPECT_TRUE(app->theme_accent);  // no ui-prefs.json
  // Needs this to be the first test that creates an App through the fixture: one placed above it
  // would use up the process's single hook start and leave 0 here.
  EXPECT_EQ(hook_spawns_, 1);
  // A second application object in the same process starts no second hook.
  CoreRig core2;
  auto again = app::App::create(ui_.ctx(), start(core2));
  EXPECT_EQ(hook_spawns_, 1);
}

// The core the program starts with no sound server (no audio host) puts the
// voice engine's cause into the State by itself: nothing but the core's own
// wiring carries it there.
TEST_F(AppStart, TheCoreWithNoSoundServerPutsTheMicrophonesCauseIntoTheState) {
  CoreRig core;
  auto app = app::App::create(ui_.ctx(), start(core));
  ASSERT_EQ(core.starts, 1);
  std::optional<std::string> cause;
  // Polls because the cause may arrive after App::create has returned. The wait ends as soon as a
  // cause is present, whatever its text.
  for (int i = 0; i < 500 && !cause; ++i) {  // at most 5 s
    cause = app->core().state->read([](const state::State& s) { return s.mic_failure; });
    if (!cause) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Comparing optionals covers the timeout as well: with no cause after 500 rounds the left side
  // is empty and the test fails instead of dereferencing nothing.
  EXPECT_EQ(cause, std::optional<std::string>("звуковой сервер недоступен"));
}

// The range is 0.8 to 1.5: 0.5 is raised to 0.8, 2.0 is lowered to 1.5, and 1.0 and 1.25 pass
// unchanged.
TEST_F(AppStart, ZoomIsUiScaleClampedAndKeysComeFromTheSettings) {
  struct Case {
    float scale, zoom;
  };
  for (const Case c : {Case{0.5f, 0.8f}, Case{2.0f, 1.5f}, Case{1.0f, 1.0f}, Case{1.25f, 1.25f}}) {
    SCOPED_TRACE(c.scale);
    // Rewritten for each case, so every App::create in the loop starts from its own scale.
    write_settings(R"({"ui_scale":)" + std::to_string(c.scale) + R"(,"ptt_key":"НетТакойКлавиши","accent_idx":3})");
    CoreRig core;
    auto app = app::App::create(ui_.ctx(), start(core));
    EXPECT_FLOAT_EQ(uictx::zoom_factor(ui_.ctx()), c.zoom);
    EXPECT_EQ(app->applied_accent, 3);
    EXPECT_EQ(hotkeys_.ptt_vk.load(), 0u);  // a name that maps to no key
  }
  // NaN compares false with both bounds, so a plain clamp would let it through as the zoom; the
  // lower bound is required instead.
  EXPECT_FLOAT_EQ(app::startup_zoom(std::nanf("")), 0.8f);
}

TEST_F(AppStart, TheLookIsInstalledWithTheStoredAccentAndAnIndexAboveSevenKeepsTheCurrentOne) {
  write_settings(R"({"accent_idx":5})");
  CoreRig core;
  auto app = app::App::create(ui_.ctx(), start(core));
  EXPECT_EQ(theme::accent_rgb(), theme::ACCENTS[5].rgb);
  // ImGui::GetStyle reads whichever ImGui context is current, so this one has to be selected
  // before the style is inspected.
  ui_.ctx().make_current();
  const ImGuiStyle& st = ImGui::GetStyle();
  EXPECT_FLOAT_EQ(st.ItemSpacing.x, theme::SPACING.item_x);
  EXPECT_FLOAT_EQ(st.FramePadding.y, theme::SPACING.button_padding_y);
  EXPECT_EQ(theme::visuals(), theme::build_visuals(theme::accent_colour(5)));

  // The accent is shared by the process, not held per App, so the 5 installed above is still in
  // force when the second App meets an index outside the table.
  write_settings(R"({"accent_idx":200})");
  CoreRig core2;
  auto second = app::App::create(ui_.ctx(), start(core2));
  // The stored number is recorded as it is, even though the accent in use stays the one at index
  // 5.
  EXPECT_EQ(second->applied_accent, 200);
  EXPECT_EQ(theme::accent_rgb(), theme::ACCENTS[5].rgb);
}

TEST_F(AppStart, ADeepLinkArgumentBecomesThePendingInviteAndStopsTheAutoConnect) {
  CoreRig core;
  // The link is the second argument on purpose: it must be found behind an ordinary switch.
  auto app = app::App::create(ui_.ctx(), start(core, {"--multi", "talvorin://join?server=voice.test:7001&ch=A"}));
  ASSERT_TRUE(app->session.pending_invite());
  EXPECT_EQ(app->session.pending_invite()->channel, "A");
  EXPECT_EQ(app->session.pending_invite()->server, "voice.test:7001");
  // Discards what the start sent, so the count below covers a single frame.
  core.drained_kinds();
  ui_.frame([&] { app->update(ui_.ctx()); });
  // One Connect, the invite's own (to its server), not a second from the first frame.
  std::size_t connects = 0;
  for (auto k : core.drained_kinds()) connects += k == net::NetCommand(net::cmd::Connect{}).index();
  EXPECT_EQ(connects, 1u);
}

TEST_F(AppStart, UiPrefsAreReadFromBesideTheSettings) {
  // false is saved because a missing file reads as true: only false shows that the file was really
  // read. It must be written before App::create.
  ASSERT_TRUE(uiprefs::save(false));
  EXPECT_EQ(uiprefs::path(), dir_.path() / "TALVORIN" / "ui-prefs.json");
  CoreRig core;
  auto app = app::App::create(ui_.ctx(), start(core));
  EXPECT_FALSE(app->theme_accent);
}

TEST(UiPrefs, ReaderTakesOnlyABooleanThemeAccentOfAnObject) {
  ScratchDir dir;
  const auto f = dir.path() / "ui-prefs.json";
  struct Case {
    const char* text;
    bool want;
  };
  // Everything but a real boolean under the right key of an object falls back to true: the string
  // "false", the number 0, an array, broken text and an empty file. The cases wanting true
  // therefore mostly test the fallback, and the two wanting false test the reading.
  const Case cases[] = {
      {R"({"theme_accent":false})", false}, {R"({"theme_accent":true})", true},
      {R"({"theme_accent":"false"})", true}, {R"([false])", true},
      {R"({"other":1, "theme_accent": false })", false}, {"{не json", true},
      {R"({"theme_accent":0})", true}, {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(f, std::ios::trunc) << c.text;
    EXPECT_EQ(uiprefs::load_from(f), c.want);
  }
  EXPECT_TRUE(uiprefs::load_from(dir.path() / "missing.json"));
}

TEST(UiPrefs, WriterMakesTheExactCompactObject) {
  ScratchDir dir;
  // The "deeper" directory does not exist yet, so the writer has to create it.
  const auto f = dir.path() / "deeper" / "ui-prefs.json";
  for (bool v : {false, true}) {
    ASSERT_TRUE(uiprefs::save_to(f, v));
    // The size pins the compact form: 1 for the brace, 14 for the quoted key, 1 for the colon, 4
    // for true or 5 for false, and 1 for the closing brace, giving 21 or 22. A space or a final
    // newline would show up here.
    EXPECT_EQ(std::filesystem::file_size(f), v ? 21u : 22u);
    EXPECT_EQ(run_python("import json,sys; d=json.load(open(sys.argv[1])); sys.exit(0 if d == {\"theme_accent\": sys.argv[2] == \"1\"} else 1)",
                         {f.string(), v ? "1" : "0"}),
              0);
  }
  EXPECT_FALSE(uiprefs::save_to(dir.path() / "deeper" / "ui-prefs.json" / "x", true));  // a file in the way
}

TEST(AppHelpers, ConnectSendsTheNormalisedServerAndTrimmedNickname) {
  // The nickname is followed in two places because they may differ: "  Анна " is sent as "Анна"
  // but stays in the settings as typed, while a blank one is replaced in both. The address is
  // trimmed and gets port 7001 if it names none.
  struct Case {
    const char* nickname;
    const char* server;
    const char* sent_nick;
    const char* stored_nick;
    const char* address;
  };
  const Case cases[] = {
      {"   ", "voice.test", "Без имени", "Без имени", "voice.test:7001"},
      {"  Анна ", "voice.test:7100", "Анна", "  Анна ", "voice.test:7100"},
      {"Вася", " 127.0.0.1:7001 ", "Вася", "Вася", "127.0.0.1:7001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nickname);
    testapp::AppRig r;
    r.app->settings.nickname = c.nickname;
    r.app->settings.last_server = c.server;
    // Raises the picker request first, so that finding it lowered afterwards proves connect()
    // cleared it.
    r.session().ask_for_picker();
    r.app->session.connect();
    auto sent = r.drain_of<net::cmd::Connect>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].address, c.address);
    EXPECT_EQ(sent[0].nickname, c.sent_nick);
    EXPECT_EQ(r.app->settings.nickname, c.stored_nick);
    EXPECT_EQ(r.app->settings.last_server, c.address);
    EXPECT_FALSE(r.session().picker_requested());
    EXPECT_EQ(state::Settings::load().last_server, c.address);  // saved
  }
}

TEST(AppHelpers, FileDraftsKeepEveryPathInOrder) {
  testapp::AppRig r;
  // An empty list must not open a draft.
  r.app->files.queue_drafts(r.ui.ctx(), {});
  EXPECT_FALSE(r.files().draft());
  r.app->files.queue_drafts(r.ui.ctx(), {"/a", "/b", "/c"});
  ASSERT_TRUE(r.files().draft());
  EXPECT_EQ(r.files().draft()->path, "/a");
  EXPECT_EQ(r.files().draft()->queue, (std::vector<std::string>{"/b", "/c"}));
  // With a draft already open, the new paths go behind those waiting, and the open one keeps its
  // place.
  r.app->files.queue_drafts(r.ui.ctx(), {"/d", "/e", "/f"});
  EXPECT_EQ(r.files().draft()->path, "/a");
  EXPECT_EQ(r.files().draft()->queue, (std::vector<std::string>{"/b", "/c", "/d", "/e", "/f"}));
}

struct Recorder {
  std::vector<std::string> stops;
};
// Logs its name when stopped, so the test can see the order across several workers. It holds the
// log by reference and must not be stopped after the Recorder is gone.
struct RecWorker : app::BroadcastWorker {
  RecWorker(Recorder& r, std::string n) : rec(r), name(std::move(n)) {}
  void stop() override { rec.stops.push_back(name); }
  Recorder& rec;
  std::string name;
};
struct RecSound : app::SoundSource {
  explicit RecSound(Recorder& r) : rec(r) {}
  void stop() override { rec.stops.push_back("cammic"); }
  Recorder& rec;
};

TEST(AppHelpers, StopBroadcastEndsWorkersThenSoundSourcesAndClearsTheFields) {
  testapp::AppRig r;
  Recorder rec;
  r.broadcast().camera_worker = std::make_unique<RecWorker>(rec, "camera");
  r.broadcast().screen_worker = std::make_unique<RecWorker>(rec, "screen");
  r.broadcast().cammic = std::make_unique<RecSound>(rec);
  // The test keeps its own share of the flag, so it can still read it after stop() has dropped the
  // broadcast's pointer.
  auto loop_flag = std::make_shared<apploop::StopFlag>();
  r.broadcast().apploop_stop = loop_flag;
  r.broadcast().kind = app::BroadcastKind::ScreenRegion{};
  r.broadcast().paused = app::BroadcastKind::Window{7};
  r.broadcast().picker_open = true;
  r.broadcast().stop();
  EXPECT_EQ(rec.stops, (std::vector<std::string>{"camera", "screen", "cammic"}));
  EXPECT_TRUE(loop_flag->load());
  EXPECT_FALSE(r.broadcast().camera_worker || r.broadcast().screen_worker || r.broadcast().cammic || r.broadcast().apploop_stop);
  EXPECT_FALSE(r.broadcast().kind || r.broadcast().picker_open);
  // The broadcast a lost connection paused waits for the reconnect.
  EXPECT_EQ(r.broadcast().paused, app::BroadcastKind::Window{7});
  r.broadcast().stop();  // nothing running: nothing happens
  EXPECT_EQ(rec.stops.size(), 3u);
}

// Each char converts modulo 256, so a byte 0xFF held as -1 in a signed char comes back as 255.
std::vector<std::uint8_t> bytes_of(const std::filesystem::path& p) {
  const std::string s = slurp(p);
  return {s.begin(), s.end()};
}

TEST(AppHelpers, SetAvatarUploadsAFittedPictureAndRejectsUnusableOnes) {
  testapp::AppRig r;
  const auto dir = r.appdata();
  const auto small = dir / "photo.jpg";
  const auto big = dir / "big.png";
  // The small picture is a plain JPEG. The big one is random noise, which PNG can't shrink: 2000 ×
  // 1800 × 3 is 10,800,000 bytes, so the file stays above the budget of 10,485,760.
  ASSERT_EQ(run_python("from PIL import Image; import sys, os; Image.new(\"RGB\", (1000, 500), (200, 30, 40)).save(sys.argv[1], \"JPEG\"); "
                       "Image.frombytes(\"RGB\", (2000, 1800), os.urandom(2000 * 1800 * 3)).save(sys.argv[2])",
                       {small.string(), big.string()}),
            0);
  // Within the 10 MiB budget: uploaded as it is, of its own kind, and remembered.
  r.app->set_avatar(bytes_of(small), small.string());
  EXPECT_FALSE(r.files().avatar_rejected());
  auto sent = r.drain_of<net::cmd::UploadAvatar>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, messages::AvatarKind::Jpeg);
  EXPECT_EQ(sent[0].data, bytes_of(small));
  EXPECT_EQ(r.app->settings.avatar_path, small.string());
  // Above it: fitted within 256 and re-encoded as PNG.
  ASSERT_GT(std::filesystem::file_size(big), 10'485'760u);
  r.app->set_avatar(bytes_of(big), big.string());
  sent = r.drain_of<net::cmd::UploadAvatar>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, messages::AvatarKind::Png);
  const auto out = dir / "sent.png";
  // The temporary stream closes at the end of this statement, so Python below opens a complete
  // file.
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(sent[0].data.data()),
                                              static_cast<std::streamsize>(sent[0].data.size()));
  // The longer side becomes 256 and the other follows: 1800 × 256 / 2000 = 230.4, so 230. The mode
  // check makes sure no alpha channel was added.
  EXPECT_EQ(run_python("from PIL import Image; import sys; im=Image.open(sys.argv[1]); sys.exit(0 if im.format == \"PNG\" and "
                       "im.mode == \"RGB\" and im.size == (256, 230) else 1)",
                       {out.string()}),
            0);
  EXPECT_EQ(r.app->settings.avatar_path, big.string());
  // A path that no longer exists: still uploaded, the setting unchanged.
  r.app->set_avatar(bytes_of(small), (dir / "gone.jpg").string());
  EXPECT_EQ(r.drain_of<net::cmd::UploadAvatar>().size(), 1u);
  EXPECT_EQ(r.app->settings.avatar_path, big.string());
  // Re-encoded from a file named .gif: the kind is the new bytes' own, not
  // the name's, or nobody could show it.
  const auto renamed = dir / "big.gif";
  std::filesystem::copy_file(big, renamed);
  r.app->set_avatar(bytes_of(renamed), renamed.string());
  sent = r.drain_of<net::cmd::UploadAvatar>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, messages::AvatarKind::Png);
  // Unusable: empty, undecodable above the budget, and of kind other.
  auto junk = bytes_of(big);
  junk.resize(junk.size() - 4096);  // still above the budget, cut short
  // The two-byte case is small enough to go up unchanged, so it is refused for its kind: neither
  // its bytes nor the name x.bmp give a usable one.
  for (const auto& bytes : {std::vector<std::uint8_t>{}, junk, std::vector<std::uint8_t>{'B', 'M'}}) {
    r.app->set_avatar(bytes, (dir / "x.bmp").string());
    EXPECT_TRUE(r.files().avatar_rejected());
  }
  // One drain after the loop covers all three refusals.
  EXPECT_TRUE(r.drain_of<net::cmd::UploadAvatar>().empty());
}

TEST(AppInvite, ALinkFromJoinRequestIsCarriedOutOnceConnected) {
  struct Case {
    const char* link;
    const char* session;
    std::size_t joins_by_name, joins_by_pin, connects;
  };
  // A link naming the session's own server, or no server, joins at once. other.test becomes
  // other.test:7001, which differs from the session's server, so that invite has to reconnect
  // first.
  const Case cases[] = {
      {"talvorin://join?server=voice.test:7001&ch=A&pw=x", "voice.test:7001", 1, 0, 0},
      {"talvorin://join?ch=B", "voice.test:7001", 1, 0, 0},
      {"talvorin://join?server=other.test&ch=A", "voice.test:7001", 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    testapp::AppRig r;
    // Turns off the first frame's own connection, so a Connect counted below can come from the
    // invite alone.
    r.session().skip_auto_connect();
    std::filesystem::create_directories(r.appdata() / "TALVORIN");
    std::ofstream(r.appdata() / "TALVORIN" / "join_request") << c.link;
    r.frame();  // not connected: taken, kept for later, and the connection to its server started
    EXPECT_FALSE(std::filesystem::exists(r.appdata() / "TALVORIN" / "join_request"));
    ASSERT_TRUE(r.session().pending_invite());
    EXPECT_EQ(r.drain_of<net::cmd::Connect>().size(), 1u);
    r.connect_state();
    // The invite's server is compared with this value, so it is set before the next frame handles
    // the invite.
    r.state->change_without_repaint([&](state::State& s) { s.session_server = c.session; });
    r.frame();
    r.frame();
    auto by_name = r.drain_of<net::cmd::JoinChannelByName>();
    r.frame();
    EXPECT_EQ(by_name.size(), c.joins_by_name);
    if (!by_name.empty() && std::string_view(c.link).find("pw=x") != std::string_view::npos) {
      EXPECT_EQ(by_name[0], (net::cmd::JoinChannelByName{"A", "x"}));
    }
    // Used as a flag here: a switch to another server keeps the invite pending until the new
    // connection is up, while a join completes it.
    if (c.connects) {
      EXPECT_TRUE(r.session().invite_switching());
      EXPECT_EQ(r.app->settings.last_server, "other.test:7001");
    } else {
      EXPECT_FALSE(r.session().pending_invite());
    }
  }
  // The switch to another server posts one Connect, not one per frame.
  testapp::AppRig r;
  r.session().skip_auto_connect();
  r.session().receive_invite(deeplink::InviteLink{"A", "other.test:7001", std::nullopt, std::nullopt});
  r.connect_state();
  // Several frames pass with the switch still under way; a Connect repeated in each would make the
  // count 3.
  for (int i = 0; i < 3; ++i) r.frame();
  EXPECT_EQ(r.drain_of<net::cmd::Connect>().size(), 1u);
  // A PIN invite joins by its PIN.
  testapp::AppRig p;
  p.session().skip_auto_connect();
  p.session().receive_invite(deeplink::InviteLink{"", std::nullopt, std::nullopt, "12345678"});
  p.connect_state();
  p.frame();
  EXPECT_EQ(p.drain_of<net::cmd::JoinByPin>(), (std::vector<net::cmd::JoinByPin>{{"12345678"}}));
}

TEST(AppCrashReport, SentOnceAfterTheConnectionWithItsLastCharactersThenDeleted) {
  testapp::AppRig r;
  r.session().skip_auto_connect();
  const auto file = r.appdata() / "TALVORIN" / "crash.txt";
  std::filesystem::create_directories(file.parent_path());
  // 6 + 4000 + 6 = 4012 characters, more than a report carries, so the beginning has to be cut.
  // The letters take two bytes each in UTF-8, which makes a cut by bytes differ from one by
  // characters.
  std::string text = "начало";
  for (int i = 0; i < 4000; ++i) text += "ж";
  text += "конец\n";
  std::ofstream(file, std::ios::binary) << text;
  r.frame();
  EXPECT_TRUE(r.drain_of<net::cmd::Feedback>().empty()) << "not before the connection";
  r.connect_state();
  r.frame();
  auto sent = r.drain_of<net::cmd::Feedback>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, 1);
  EXPECT_FALSE(sent[0].image);
  const std::string prefix = "ПК-КРАШРЕПОРТ:\n";
  // rfind from position 0 is a starts-with test. It has to hold before the substr below, which
  // throws if the text is shorter than the prefix.
  ASSERT_EQ(sent[0].text.rfind(prefix, 0), 0u);
  const std::string tail = sent[0].text.substr(prefix.size());
  // 3,480 characters by Python's count, and the end of the file.
  EXPECT_EQ(run_python("import sys; sys.exit(0 if len(sys.argv[1]) == 3480 else 1)", {tail}), 0);
  // Both lengths are in bytes, 11 for this ending. With 3,480 characters kept, 3,474 of them are
  // the filler letter and 6 are the ending.
  EXPECT_EQ(tail.substr(tail.size() - std::strlen("конец\n")), "конец\n");
  EXPECT_FALSE(std::filesystem::exists(file));
  // A new report written after the first was sent, with the connection still up: it must wait for
  // another run.
  std::ofstream(file, std::ios::binary) << "ещё";
  r.frame();
  EXPECT_TRUE(r.drain_of<net::cmd::Feedback>().empty()) << "once per run";
  EXPECT_EQ(app::last_chars("абв", 10), "абв");
  // The count is in characters: 2 keeps "бв", which is four bytes. Asking for more than there is,
  // as above, returns the whole text.
  EXPECT_EQ(app::last_chars("абв", 2), "бв");
}

TEST(AppHelpers, TheCropDialogsPngIsUploadedAndTheDialogCloses) {
  testapp::AppRig r;
  avatarcrop::CropState st;
  // 400 × 300 pixels at 4 bytes each, the size the Rgba8 layout calls for.
  st.picture = files::Image{400, 300, files::PixelLayout::Rgba8, std::vector<std::uint8_t>(400 * 300 * 4, 200)};
  st.texture = std::make_shared<uictx::Texture>(uictx::Texture{"avatar_crop", 9, 400, 300});
  // Names a file that is not created, so the upload succeeds but the avatar path in the settings
  // stays unset.
  st.source_path = (r.appdata() / "я.jpg").string();
  r.files().open_crop(std::move(st));
  // Passes the dialog's result on to set_avatar. The same callable serves the plain frames and the
  // click, so the dialog is drawn the same way in both.
  auto frame = [&] {
    r.app->files.show_crop_dialog(r.ui.ctx(), [&](std::vector<std::uint8_t> png, std::string name) { r.app->set_avatar(std::move(png), name); });
  };
  r.ui.frame(frame);
  r.ui.frame(frame);
  ASSERT_TRUE(r.files().crop());
  ASSERT_TRUE(r.ui.click("crop_apply", frame));
  EXPECT_FALSE(r.files().crop());
  auto sent = r.drain_of<net::cmd::UploadAvatar>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, messages::AvatarKind::Png);
  auto png = avatar::decode_image(sent[0].data);
  ASSERT_TRUE(png);
  // The result is square although the picture is 400 × 300: the crop fixes the shape, not the
  // source.
  EXPECT_EQ(std::make_pair(png->width, png->height), std::make_pair(256u, 256u));
  EXPECT_FALSE(r.files().avatar_rejected());
  EXPECT_FALSE(r.app->settings.avatar_path) << "no file of that name";
}

TEST(AppHelpers, KindOfAnUploadFromItsBytesAndName) {
  // Small files go up unchanged, their kind by avatar::sniff_kind: a GIF
  // name outranks a PNG signature.
  testapp::AppRig r;
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* path;
    std::optional<messages::AvatarKind> kind;  // none: rejected
  };
  // A known extension decides first, in any letter case, so x.JPEG is Jpeg even with unknown
  // bytes. Without one the signature decides, as for "a" and "x". The extensions .bmp and .jpe are
  // not known, and the bytes "BM" don't help, so those two are refused.
  const std::vector<Case> cases{
      {{0x89, 'P', 'N', 'G', 0x0d}, "a.gif", messages::AvatarKind::Gif}, {{0xFF, 0xD8, 0xFF, 0xE0}, "a.png", messages::AvatarKind::Png},
      {{'G', 'I', 'F', '8', '9'}, "a", messages::AvatarKind::Gif},       {{'B', 'M'}, "x.JPEG", messages::AvatarKind::Jpeg},
      {{'B', 'M'}, "x.bmp", std::nullopt},                               {{'B', 'M'}, "x.jpe", std::nullopt},
      {{0xFF, 0xD8, 0xFF, 0xE0}, "x", messages::AvatarKind::Jpeg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    r.app->set_avatar(c.bytes, c.path);
    auto sent = r.drain_of<net::cmd::UploadAvatar>();
    // The last case is accepted right after two refusals, so this also checks that a good upload
    // clears the rejected mark.
    EXPECT_EQ(r.files().avatar_rejected(), !c.kind);
    if (!c.kind) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, *c.kind);
    EXPECT_EQ(sent[0].data, c.bytes);
  }
}

}  // namespace
