// The application object's side of the overlay tiles: which members get a
// tile and where, what the store hands them, the list in State, the
// windows only while connected, and the one delayed save of moved tiles.

#include <gtest/gtest.h>

#include <filesystem>

#include "app_rig.h"
#include "ui/overlay/overlay_tile.h"
#include "uictx/repaint.h"

namespace {

messages::UserInfo member(std::uint64_t id, std::string nick = "м") {
  messages::UserInfo u;
  u.user_id = id;
  u.nickname = std::move(nick);
  u.channel_id = 1;
  return u;
}

// Connected, in a channel with `ids` (and the own user 100), overlay on.
void with_members(testapp::AppRig& r, std::vector<std::uint64_t> ids) {
  r.app->settings.overlay_enabled = true;
  r.sign_in_to_lobby([&](state::State& s) {
    s.own_user = 100;
    s.user_list.push_back(member(100, "я"));
    for (auto id : ids) s.user_list.push_back(member(id));
  });
}

std::vector<std::uint64_t> listed(testapp::AppRig& r) {
  return r.state->read([](const state::State& s) { return s.overlay_tiles; });
}
std::map<std::uint64_t, state::OverlayTile> open_tiles(testapp::AppRig& r) {
  std::lock_guard lock(r.app->overlay.store()->mutex);
  return r.app->overlay.store()->open_tiles;
}

TEST(OverlayApp, FiveMembersTakeTheGridInIdOrderAndTheOwnUserNone) {
  testapp::AppRig r;
  with_members(r, {7, 3, 9, 1, 5});
  EXPECT_EQ(listed(r), (std::vector<std::uint64_t>{1, 3, 5, 7, 9}));
  const std::map<std::uint64_t, state::OverlayTile> want{
      {1, {48, 48, 180}}, {3, {248, 48, 180}}, {5, {448, 48, 180}}, {7, {648, 48, 180}}, {9, {48, 248, 180}}};
  EXPECT_EQ(open_tiles(r), want);
  EXPECT_EQ(r.app->settings.overlay_tiles, want);  // stored for good, the own user not among them
  // Headless, each tile is a window inside the frame, with its area.
  for (auto id : {1, 3, 5, 7, 9}) EXPECT_TRUE(r.ui.ctx().items().find("ov_tile_" + std::to_string(id))) << id;
  EXPECT_FALSE(r.ui.ctx().items().find("ov_tile_100"));
}

TEST(OverlayApp, ASavedPlaceStaysWhenASmallerIdJoins) {
  testapp::AppRig r;
  r.app->settings.overlay_tiles[9] = state::OverlayTile{700, 500, 240};
  with_members(r, {9, 4});
  EXPECT_EQ(open_tiles(r).at(9), (state::OverlayTile{700, 500, 240}));
  EXPECT_EQ(open_tiles(r).at(4), (state::OverlayTile{48, 48, 180}));
  r.state->change_without_repaint([](state::State& s) { s.user_list.push_back(member(2)); });
  r.frame();
  EXPECT_EQ(open_tiles(r).at(9), (state::OverlayTile{700, 500, 240}));
  EXPECT_EQ(open_tiles(r).at(4), (state::OverlayTile{48, 48, 180}));  // saved on its first frame
  EXPECT_EQ(open_tiles(r).at(2), (state::OverlayTile{48, 48, 180}));  // place 0 again: no saved tile
  EXPECT_EQ(listed(r), (std::vector<std::uint64_t>{2, 4, 9}));
}

TEST(OverlayApp, AvatarOnlyWithTheFlagAndVideoWhenHeld) {
  testapp::AppRig r;
  auto tex = std::make_shared<uictx::Texture>(uictx::Texture{"a", 1, 96, 96});
  auto vid = std::make_shared<uictx::Texture>(uictx::Texture{"v", 2, 640, 360});
  avatar::AnimatedAvatar a;
  a.frames.push_back({tex, 0});
  a.version = 3;
  r.app->settings.overlay_enabled = true;
  r.sign_in_to_lobby([&](state::State& s) {
    auto m5 = member(5), m6 = member(6);
    m5.has_avatar = false;  // the cache holds one all the same
    m5.avatar_ver = 3;
    m6.has_avatar = true;
    m6.avatar_ver = 3;
    s.user_list = {m5, m6};
  });
  // In the cache once the own user is known (a new own user empties it).
  r.app->pictures.avatars.textures[5] = a;
  r.app->pictures.avatars.textures[6] = a;
  r.broadcast().video_textures[6] = ui::VideoPicture{vid, 640, 360};
  r.frame();
  std::lock_guard lock(r.app->overlay.store()->mutex);
  const auto& st = *r.app->overlay.store();
  EXPECT_FALSE(st.avatar_textures.count(5));
  ASSERT_TRUE(st.avatar_textures.count(6));
  EXPECT_EQ(st.avatar_textures.at(6), tex);
  ASSERT_TRUE(st.video_textures.count(6));
  EXPECT_EQ(st.video_textures.at(6).texture, vid);
  EXPECT_EQ(st.video_textures.at(6).width, 640);
  EXPECT_TRUE(st.show_media);  // the setting's default
}

// An animated avatar goes to the tiles whole (each frame and its delay),
// so they play it on their own deadlines; a still goes as its one picture.
TEST(OverlayApp, AnAnimatedAvatarGoesWholeToTheTiles) {
  testapp::AppRig r;
  avatar::AnimatedAvatar gif, still;
  const float delays[] = {0.1f, 0.2f, 0.3f};
  for (std::uint32_t i = 0; i < 3; ++i)
    gif.frames.push_back({std::make_shared<uictx::Texture>(uictx::Texture{"g", 20 + i, 96, 96}), delays[i]});
  gif.total = 0.6f;
  gif.version = 3;
  still.frames.push_back({std::make_shared<uictx::Texture>(uictx::Texture{"s", 30, 96, 96}), 0});
  still.version = 3;
  r.app->settings.overlay_enabled = true;
  r.sign_in_to_lobby([&](state::State& s) {
    auto m5 = member(5), m6 = member(6);
    m5.has_avatar = m6.has_avatar = true;
    m5.avatar_ver = m6.avatar_ver = 3;
    s.user_list = {m5, m6};
  });
  r.app->pictures.avatars.textures[5] = gif;
  r.app->pictures.avatars.textures[6] = still;
  r.frame();
  std::lock_guard lock(r.app->overlay.store()->mutex);
  const auto& st = *r.app->overlay.store();
  ASSERT_TRUE(st.avatar_animations.count(5));
  const auto& a = st.avatar_animations.at(5);
  ASSERT_EQ(a.frames.size(), 3u);
  EXPECT_EQ(a.frames[2], gif.frames[2].texture);
  EXPECT_EQ(a.delays, (std::vector<float>{0.1f, 0.2f, 0.3f}));
  EXPECT_FLOAT_EQ(a.total, 0.6f);
  EXPECT_FALSE(st.avatar_animations.count(6));
  EXPECT_EQ(st.avatar_textures.at(6), still.frames[0].texture);
}

TEST(OverlayApp, OffEmptiesOnlyTheListAtOnceAndOnRestoresThePlaces) {
  testapp::AppRig r;
  with_members(r, {3, 8});
  ASSERT_EQ(listed(r).size(), 2u);
  r.app->settings.overlay_enabled = false;
  r.frame();
  EXPECT_TRUE(listed(r).empty());
  EXPECT_EQ(open_tiles(r).size(), 2u);  // the store keeps its content
  EXPECT_FALSE(r.ui.ctx().items().find("ov_tile_3"));
  r.app->settings.overlay_enabled = true;
  r.frame();
  EXPECT_EQ(listed(r), (std::vector<std::uint64_t>{3, 8}));
  EXPECT_EQ(open_tiles(r).at(8), (state::OverlayTile{248, 48, 180}));
}

TEST(OverlayApp, NotConnectedNoWindowAndNoList) {
  testapp::AppRig r;
  r.app->settings.overlay_enabled = true;
  r.session().skip_auto_connect();
  r.state->change_without_repaint([](state::State& s) {
    s.conn_status = state::ConnStatus::reconnecting("связь потеряна");
    s.own_user = 100;
    s.overlay_tiles = {4};
    s.user_list = {member(4)};
  });
  r.frame();
  r.frame();
  EXPECT_TRUE(listed(r).empty());
  EXPECT_FALSE(r.ui.ctx().items().find("ov_tile_4"));
}

TEST(OverlayApp, ADoubleClickOnATileShowsAndFocusesTheMainWindow) {
  testapp::AppRig r;
  with_members(r, {3});
  ASSERT_TRUE(r.ui.double_click("ov_tile_3", [&] { r.app->update(r.ui.ctx()); }));
  const auto& cmds = r.ui.commands();
  ASSERT_EQ(cmds.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<uictx::viewport_cmd::Visible>(cmds[0]));
  EXPECT_TRUE(std::get<uictx::viewport_cmd::Visible>(cmds[0]).on);
  EXPECT_TRUE(std::holds_alternative<uictx::viewport_cmd::Focus>(cmds[1]));
}

TEST(OverlayApp, ADragSavesOnce0_6sAfterItsLastMove) {
  testapp::AppRig r;
  with_members(r, {3});
  const auto file = r.appdata() / "TALVORIN" / "settings.json";
  // The first frames placed tile 3 on the grid: that save is due too.
  r.ui.advance(1.0);
  r.frame();
  ASSERT_TRUE(std::filesystem::exists(file));
  std::filesystem::remove(file);
  // Two seconds of a drag: a new place every 0.1 s.
  for (int i = 0; i < 20; ++i) {
    {
      std::lock_guard lock(r.app->overlay.store()->mutex);
      r.app->overlay.store()->moved_tiles[3] = state::OverlayTile{100.0f + i, 60, 180};
    }
    r.ui.advance(0.1);
    r.frame();
    ASSERT_FALSE(std::filesystem::exists(file)) << "saved during the drag, step " << i;
  }
  EXPECT_EQ(r.app->settings.overlay_tiles.at(3), (state::OverlayTile{119, 60, 180}));
  r.ui.advance(0.55);
  r.frame();
  EXPECT_FALSE(std::filesystem::exists(file));
  // The deadline asked the main window for a frame.
  r.ui.advance(0.1);
  r.frame();
  ASSERT_TRUE(std::filesystem::exists(file));
  const auto loaded = state::Settings::load();
  EXPECT_EQ(loaded.overlay_tiles.at(3), (state::OverlayTile{119, 60, 180}));
  std::filesystem::remove(file);
  for (int i = 0; i < 5; ++i) {
    r.ui.advance(0.5);
    r.frame();
  }
  EXPECT_FALSE(std::filesystem::exists(file)) << "one save, not one per frame";
}

}  // namespace
