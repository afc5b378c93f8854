#include <gtest/gtest.h>

#include "app_rig.h"
#include "net/network.h"

namespace {

using testapp::AppRig;

TEST(RepaintHook, RepaintsMainThenEachTileInListOrder) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> tiles;
  };
  const Case cases[] = {{"no tiles", {}}, {"tiles 5 and 9", {5, 9}}, {"tiles 9 and 5", {9, 5}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppRig r;
    r.state->change_quietly([&](state::State& s) { s.overlay_tiles = c.tiles; });
    auto hook = app::repaint_hook(r.state, r.ui.shared().repaint);
    r.ui.clear_repaints();
    hook();
    std::vector<uictx::ViewportId> want{uictx::kMainViewport};
    for (auto t : c.tiles) want.push_back(uictx::overlay_tile_viewport(t));
    EXPECT_EQ(r.ui.repaints(), want);
  }
}

TEST(RepaintHook, RepaintsTheWindowBeingDrawnInsteadOfTheMainOne) {
  AppRig r;
  auto hook = app::repaint_hook(r.state, r.ui.shared().repaint);
  const auto board = uictx::named_viewport("talvorin-tablet");
  r.ui.shared().repaint->set_current(board);
  r.ui.clear_repaints();
  hook();
  EXPECT_EQ(r.ui.repaints(), std::vector<uictx::ViewportId>{board});
}

TEST(RepaintHook, CoreChangesCallItAfterReleasingTheLock) {
  AppRig r;
  bool held_during_hook = true;
  auto sched = r.ui.shared().repaint;
  auto hook = app::repaint_hook(r.state, sched);
  state::RepaintHook probe([&] {
    held_during_hook = r.state->held_by_this_thread();
    hook();
  });
  r.state->change(probe, [](state::State& s) { s.overlay_tiles = {5}; });
  EXPECT_FALSE(held_during_hook);
  EXPECT_EQ(r.ui.repaints(), (std::vector<uictx::ViewportId>{uictx::kMainViewport, uictx::overlay_tile_viewport(5)}));
}

TEST(AppSend, CommandsArriveInOrderAndAClosedChannelDropsThem) {
  AppRig r;
  r.app->send(net::cmd::SetStatus{1});
  r.app->send(net::cmd::RequestChannelMembers{4});
  auto got = r.drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<net::cmd::SetStatus>(got[0]).status, 1);
  EXPECT_EQ(std::get<net::cmd::RequestChannelMembers>(got[1]).channel_id, 4u);
  r.drop_receiver();
  EXPECT_NO_THROW(r.app->send(net::cmd::CheckUpdate{}));
}

// The core's command queue at its own bound, with a network thread that
// takes nothing: the frame's thread never waits, and the command past the
// bound is refused with the notice rather than lost without a word. Once
// the network side takes again, commands go through.
TEST(AppSend, AFullCommandQueueRefusesTheCommandWithANotice) {
  AppRig r;
  auto [tx, rx] = net::make_command_channel();
  app::App a(app::CoreLink{tx, r.state, r.level, r.ptt, nullptr, {}}, state::Settings{});
  tx.reset();
  for (std::size_t i = 0; i < net::kCommandQueue; ++i) a.send(net::cmd::SetStatus{1});
  EXPECT_FALSE(a.main_window.notice) << "a command with room was refused";
  a.send(net::cmd::RequestChannelMembers{4});
  EXPECT_EQ(a.main_window.notice, std::optional<std::string>(net::kCommandRefused));
  EXPECT_GT(a.main_window.notice_until, 0.0);
  EXPECT_EQ(rx.size(), net::kCommandQueue);
  EXPECT_EQ(rx.dropped(), 1u);
  ASSERT_TRUE(rx.try_recv());
  a.main_window.notice.reset();
  a.send(net::cmd::RequestChannelMembers{5});
  EXPECT_FALSE(a.main_window.notice);
  EXPECT_EQ(rx.size(), net::kCommandQueue);
  EXPECT_EQ(rx.dropped(), 1u);
}

TEST(AppClearColor, IsPremultipliedEightEightEightAt180) {
  const auto c = app::clear_color();
  EXPECT_FLOAT_EQ(c.r, 8 / 255.0f);
  EXPECT_FLOAT_EQ(c.g, 8 / 255.0f);
  EXPECT_FLOAT_EQ(c.b, 8 / 255.0f);
  EXPECT_FLOAT_EQ(c.a, 180 / 255.0f);
}

// A part's command past the bound (here the local proxy's channel flag)
// does not wait either: the core link remembers the refusal, and the frame
// after it tells the user as App::send does.
TEST(AppSend, APartsCommandPastTheBoundIsRefusedAndTheFrameSaysSo) {
  AppRig r;
  auto [tx, rx] = net::make_command_channel();
  app::App a(app::CoreLink{tx, r.state, r.level, r.ptt, nullptr, {}}, state::Settings{});
  tx.reset();
  a.session.skip_auto_connect();
  a.session.update_checked(1e12);
  for (std::size_t i = 0; i < net::kCommandQueue; ++i) a.send(net::cmd::SetStatus{1});
  EXPECT_FALSE(a.core().refused->load());
  a.local_proxy.set_open_channel_flag(5, true);
  EXPECT_TRUE(a.core().refused->load()) << "the part's command found room in a full queue";
  EXPECT_FALSE(a.main_window.notice);
  EXPECT_EQ(rx.dropped(), 1u);
  r.ui.frame([&] { a.update(r.ui.ctx()); });
  EXPECT_EQ(a.main_window.notice, std::optional<std::string>(net::kCommandRefused));
  EXPECT_FALSE(a.core().refused->load());
}

}  // namespace
