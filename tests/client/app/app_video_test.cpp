// The application object's video wiring: the decode thread's diagnostic
// report leaves as feedback once, and App::create hands the received-video
// queue to the decode thread.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/broadcast/broadcast.h"
#include "app_rig.h"
#include "headless_ui.h"
#include "hotkey/hotkey_config.h"
#include "net/network.h"
#include "net/network_options.h"
#include "scratch.h"
#include "video/vdec.h"

namespace {

TEST(AppVideo, DiagnosticReportIsSentAsFeedbackOnce) {
  testapp::AppRig r;
  {
    auto& v = video::vdec::process_values();
    std::lock_guard lock(v.diag_mutex);
    v.diag_report = "ПК-ВИДЕО-ДИАГ v186: test";
  }
  r.frame();
  auto sent = r.drain_of<net::cmd::Feedback>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (net::cmd::Feedback{"ПК-ВИДЕО-ДИАГ v186: test", std::nullopt, 1}));
  r.frame();
  EXPECT_TRUE(r.drain_of<net::cmd::Feedback>().empty());
}

// App::create on a core as start_network makes it, with nothing in the
// background; `take_video` first takes the received-video queue away.
std::unique_ptr<app::App> create(testui::HeadlessUi& ui, hotkey::HotkeyConfig& hk, bool take_video) {
  app::AppStart s;
  s.start_core = [take_video](state::RepaintHook hook, state::StateHandle st, const state::Settings& set) {
    auto impl = std::make_shared<net::NetOptionsImpl>();
    impl->tasks = {};
    impl->log = [](std::string_view) {};
    auto h = std::make_unique<net::NetHandle>(net::start_network(std::move(hook), nullptr, st, set, net::NetOptions{impl, nullptr}));
    if (take_video) h->video_frames_rx.reset();
    return h;
  };
  s.spawn_hotkey_thread = [] {};
  s.hotkey_config = &hk;
  return app::App::create(ui.ctx(), std::move(s));
}

TEST(AppVideo, CreateStartsTheDecodeThreadAndWarmsTheProbes) {
  tal_test::ScratchDir dir;
  tal_test::EnvOverride appdata("APPDATA", dir.path().string());
  testui::HeadlessUi ui;
  hotkey::HotkeyConfig hk;
  auto app = create(ui, hk, false);
  ASSERT_TRUE(app->broadcast.video_tables.latest && app->broadcast.video_tables.arrivals && app->broadcast.video_tables.requests);
  // The warm-up thread's two probe lines reach the client log.
  std::string log;
  for (int i = 0; i < 200 && log.find("[vcodec] аппаратные энкодеры:") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(dir.path() / "TALVORIN" / "client.log");
    std::stringstream ss;
    ss << in.rdbuf();
    log = ss.str();
  }
  EXPECT_NE(log.find("[vcodec] декодеры: H.264=true HEVC=true"), std::string::npos) << log;
  EXPECT_NE(log.find("[vcodec] аппаратные энкодеры: H.264=true HEVC="), std::string::npos) << log;
}

TEST(AppVideo, CreateRefusesACoreWhoseVideoQueueIsTaken) {
  tal_test::ScratchDir dir;
  tal_test::EnvOverride appdata("APPDATA", dir.path().string());
  testui::HeadlessUi ui;
  hotkey::HotkeyConfig hk;
  try {
    (void)create(ui, hk, true);
    FAIL() << "created";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "приёмник видео ещё не разобран");
  }
}

// The grid names its tiles only: the own one and the streams in its order,
// from the current channel; the channel's other members (a large server has
// hundreds) are not copied into the grid's inputs each pass.
TEST(AppVideo, TheGridIsGivenTheNamesOfItsTilesOnly) {
  auto [tx, rx] = net::make_unbounded_channel<net::NetCommand>();
  app::Seams seams;
  app::Broadcast b(app::CoreLink{tx, state::make_shared_state()}, seams);
  b.video_order = {7, 8};
  state::StateSnapshot s;
  s.own_user = 1;
  s.current_channel = 3;
  auto user = [](std::uint64_t id, std::uint32_t channel, std::string nick) {
    messages::UserInfo u;
    u.user_id = id;
    u.channel_id = channel;
    u.nickname = std::move(nick);
    return u;
  };
  s.user_list = {user(1, 3, "Я"), user(7, 3, "Анна"), user(9, 3, "Борис"), user(8, 4, "Вера")};
  const ui::VideoGridInputs in = b.grid_inputs(s, 0);
  const std::map<std::uint64_t, std::string> want{{1, "Я"}, {7, "Анна"}};
  EXPECT_EQ(in.member_names, want) << "8 streams from another channel and 9 has no tile";
  EXPECT_EQ(in.order, b.video_order);
}

}  // namespace
