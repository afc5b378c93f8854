// The overlay tile: its look as a table (picture, initial, strip, badge,
// border), its geometry rules (wheel limits, half-point slack, the move
// that ends with a position report), and one tile drawn on the headless GUI
// from a State and a store.

#include "ui/overlay/overlay_tile.h"

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "imgui.h"
#include "layout_audit.h"
#include "imgui_internal.h"
#include "state/shared/state_cell.h"
#include "theme/theme.h"
#include "uictx/queries.h"

namespace {

using ui::overlay::Rect;
using ui::overlay::TileInputs;
using ui::overlay::TileMember;

TileInputs member_in(std::string nick, std::uint8_t freq = 0) {
  TileInputs in;
  in.member = TileMember{std::move(nick), std::nullopt, false, false, freq};
  in.show_media = true;
  in.area = Rect{0, 0, 180, 180};
  return in;
}

TEST(OverlayTile, BorderFollowsTheWaveAndTurnsRedWhileReconnecting) {
  struct Case {
    std::uint8_t freq;
    bool reconnecting;
    theme::Colour colour;
    float width;
    std::optional<std::string> badge;
  };
  const Case cases[] = {
      {0, false, ui::overlay::kKhaki, 1, std::nullopt},
      {1, false, theme::rgb(255, 165, 0), 2, "F1"},
      {3, false, theme::rgb(120, 220, 120), 2, "F3"},
      {10, false, theme::rgb(255, 190, 120), 2, "F10"},
      {11, false, theme::rgb(150, 210, 230), 1, std::nullopt},
      {12, false, ui::overlay::kKhaki, 1, std::nullopt},
      {0, true, theme::Palette::DANGER, 1, std::nullopt},
      {5, true, theme::Palette::DANGER, 2, "F5"},
      {11, true, theme::Palette::DANGER, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "wave " << int(c.freq) << " reconnecting " << c.reconnecting);
    auto in = member_in("Иван", c.freq);
    in.reconnecting = c.reconnecting;
    const auto v = ui::overlay::decide_tile(in);
    EXPECT_EQ(v.border_colour, c.colour);
    EXPECT_EQ(v.border_width, c.width);
    EXPECT_EQ(v.badge.has_value(), c.badge.has_value());
    if (c.badge) EXPECT_EQ(v.badge_text, *c.badge);
  }
}

TEST(OverlayTile, BadgePushesTheRoleLeftOfIt) {
  auto in = member_in("Иван", 3);
  in.member->role = "Медик";
  const auto v = ui::overlay::decide_tile(in);
  // 180 high: strip 28, font 16 (0.62 × 28 = 17.36 capped).
  EXPECT_EQ(v.strip, (Rect{0, 152, 180, 180}));
  EXPECT_FLOAT_EQ(v.font_size, 16);
  ASSERT_TRUE(v.badge);
  EXPECT_FLOAT_EQ(v.badge->x1, 174);
  EXPECT_FLOAT_EQ(v.badge->x0, 174 - 1.7f * 16);
  EXPECT_FLOAT_EQ(v.role_right, 174 - (1.7f * 16 + 6));
  in.member->freq = 0;
  EXPECT_FLOAT_EQ(ui::overlay::decide_tile(in).role_right, 174);
}

TEST(OverlayTile, PictureInitialOrNeither) {
  auto tex = std::make_shared<uictx::Texture>();
  // A wide picture fills the width and is centred vertically.
  auto in = member_in("иван");
  in.picture = ui::overlay::TilePicture{tex, 320, 160};
  auto v = ui::overlay::decide_tile(in);
  ASSERT_TRUE(v.picture);
  EXPECT_FALSE(v.initial_circle);
  EXPECT_EQ(v.picture_rect, (Rect{0, 45, 180, 135}));
  // No picture: the initial, upper case, on a circle of 0.34 × the side.
  in.picture.reset();
  v = ui::overlay::decide_tile(in);
  EXPECT_TRUE(v.initial_circle);
  EXPECT_EQ(v.initial, "И");
  EXPECT_FLOAT_EQ(v.circle_radius, 0.34f * 180);
  // A tiny tile keeps a 12-point circle.
  in.area = Rect{0, 0, 20, 20};
  EXPECT_FLOAT_EQ(ui::overlay::decide_tile(in).circle_radius, 12);
  // show_media off: neither picture nor circle, the strip and border stay.
  in = member_in("иван", 2);
  in.picture = ui::overlay::TilePicture{tex, 320, 160};
  in.show_media = false;
  v = ui::overlay::decide_tile(in);
  EXPECT_TRUE(v.visible);
  EXPECT_FALSE(v.picture);
  EXPECT_FALSE(v.initial_circle);
  EXPECT_TRUE(v.badge);
  EXPECT_EQ(v.border_width, 2);
}

TEST(OverlayTile, NamesCommanderStarEmptyNicknameAndSpeakingTint) {
  auto in = member_in("");
  auto v = ui::overlay::decide_tile(in);
  EXPECT_EQ(v.name, "?");
  EXPECT_EQ(v.initial, "?");
  in.member->nickname = "ßeta";  // upper case grows to "SS": the first of them
  EXPECT_EQ(ui::overlay::decide_tile(in).initial, "S");
  in.member->nickname = "Оля";
  in.member->is_commander = true;
  in.member->speaking = true;
  in.accent = theme::rgb(242, 169, 0);
  v = ui::overlay::decide_tile(in);
  EXPECT_EQ(v.name, "\u2605 Оля");
  EXPECT_EQ(v.name_colour, theme::rgb(255, 203, 34));
  EXPECT_TRUE(v.glow);
  in.member.reset();
  EXPECT_FALSE(ui::overlay::decide_tile(in).visible);
}

TEST(OverlayTile, MovesWheelLimitsSlackAndReports) {
  using ui::overlay::TileMoveInputs;
  const state::OverlayTile at{48, 48, 180};
  auto base = [&] {
    TileMoveInputs in;
    in.stored = at;
    in.size_applied = 180;
    in.pos_applied = uictx::Vec2{48, 48};
    in.outer_position = uictx::Vec2{48, 48};
    return in;
  };
  struct Case {
    const char* what;
    float wheel;
    bool hovered, drag_ended;
    uictx::Vec2 outer;
    std::optional<state::OverlayTile> moved;
  };
  const Case cases[] = {
      {"wheel up stops at 560", 10'000, true, false, {48, 48}, state::OverlayTile{48, 48, 560}},
      {"wheel down stops at 96", -1'000, true, false, {48, 48}, state::OverlayTile{48, 48, 96}},
      {"wheel +100", 100, true, false, {48, 48}, state::OverlayTile{48, 48, 180 * 1.15f}},
      {"a wheel away from the tile", 100, false, false, {48, 48}, std::nullopt},
      {"a zero scroll", 0, true, false, {48, 48}, std::nullopt},
      {"a size change under half a point", 0.45f / (180 * 0.0015f), true, false, {48, 48}, std::nullopt},
      {"a drag ending half a point away", 0, true, true, {48.5f, 47.5f}, std::nullopt},
      {"a drag ending further", 0, true, true, {300, 48.6f}, state::OverlayTile{300, 48.6f, 180}},
      {"a report nobody asked for", 0, false, false, {400, 90}, state::OverlayTile{400, 90, 180}},
      {"a report half a point off", 0, false, false, {48.5f, 48}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto in = base();
    in.motion.wheel = c.wheel;
    in.motion.hovered = c.hovered;
    in.motion.drag_ended = c.drag_ended;
    in.outer_position = c.outer;
    const auto mv = ui::overlay::decide_tile_moves(in);
    ASSERT_EQ(mv.moved.has_value(), c.moved.has_value());
    if (c.moved) {
      EXPECT_FLOAT_EQ(mv.moved->x, c.moved->x);
      EXPECT_FLOAT_EQ(mv.moved->y, c.moved->y);
      EXPECT_FLOAT_EQ(mv.moved->size, c.moved->size);
    }
  }
}

TEST(OverlayTile, WindowCommandsOnceAndNotDuringAMove) {
  ui::overlay::TileMoveInputs in;
  in.stored = state::OverlayTile{248, 48, 180};
  // The first frame: the memory is empty, so size and place are both set.
  auto mv = ui::overlay::decide_tile_moves(in);
  EXPECT_EQ(mv.set_inner_size, 180.0f);
  EXPECT_EQ(mv.set_outer_position, (uictx::Vec2{248, 48}));
  // Once applied, nothing more.
  in.size_applied = 180;
  in.pos_applied = uictx::Vec2{248, 48};
  in.outer_position = uictx::Vec2{248, 48};
  mv = ui::overlay::decide_tile_moves(in);
  EXPECT_FALSE(mv.set_inner_size || mv.set_outer_position || mv.moved || mv.start_move);
  // A drag starts the OS move and sets no place while it lasts.
  in.motion.drag_started = in.motion.dragging = true;
  in.outer_position = uictx::Vec2{300, 60};
  mv = ui::overlay::decide_tile_moves(in);
  EXPECT_TRUE(mv.start_move);
  EXPECT_FALSE(mv.set_outer_position || mv.moved);
  // Its end keeps the reported place, remembered so it is not sent back.
  in.motion = {};
  in.motion.drag_ended = true;
  mv = ui::overlay::decide_tile_moves(in);
  EXPECT_EQ(mv.remember_position, (uictx::Vec2{300, 60}));
  EXPECT_FALSE(mv.set_outer_position);
  ASSERT_TRUE(mv.moved);
  EXPECT_EQ(mv.moved->x, 300);
}

// One tile window drawn on the headless GUI from a State and a store.
struct TileRig {
  testui::HeadlessUi ui{640, 480};
  state::StateHandle state = state::make_shared_state();
  ui::overlay::SharedOverlayStore store = std::make_shared<ui::overlay::OverlayTileStore>();
  int raised = 0;
  float side = 180;  // the tile window's size
  TileRig() {
    theme::install(ui.ctx(), 0);
    state->change_without_repaint([](state::State& s) {
      s.conn_status = state::ConnStatus::connected();
      messages::UserInfo u;
      u.user_id = 7;
      u.nickname = "Борис";
      s.user_list.push_back(u);
    });
    store->open_tiles[7] = state::OverlayTile{48, 48, 180};
    store->show_media = true;
  }
  std::function<void()> draw(std::uint64_t user = 7) {
    return [this, user] {
      ImGui::SetNextWindowPos(ImVec2(48, 48));
      ImGui::SetNextWindowSize(ImVec2(side, side));
      ImGui::Begin("tile", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      ui::overlay::show_tile(ui.ctx(), state, store, user, [this] { ++raised; });
      ImGui::End();
    };
  }
  std::optional<state::OverlayTile> moved(std::uint64_t user = 7) {
    std::lock_guard lock(store->mutex);
    auto it = store->moved_tiles.find(user);
    return it == store->moved_tiles.end() ? std::nullopt : std::optional(it->second);
  }
};

TEST(OverlayTileDrawn, WheelResizesWithinLimitsIntoMovedTiles) {
  TileRig r;
  r.ui.frame(r.draw());
  ASSERT_TRUE(r.ui.ctx().items().find("ov_tile_7"));
  EXPECT_FALSE(r.moved());
  ASSERT_TRUE(r.ui.wheel("ov_tile_7", 10'000, r.draw()));
  ASSERT_TRUE(r.moved());
  EXPECT_FLOAT_EQ(r.moved()->size, 560);
  EXPECT_EQ(r.moved()->x, 48);
  // The pending move is the tile's geometry until the App takes it.
  ASSERT_TRUE(r.ui.wheel("ov_tile_7", -100'000, r.draw()));
  EXPECT_FLOAT_EQ(r.moved()->size, 96);
  // The main window is asked for a frame to take it.
  const auto reps = r.ui.repaints();
  EXPECT_NE(std::find(reps.begin(), reps.end(), uictx::kMainViewport), reps.end());
}

TEST(OverlayTileDrawn, APositionReportEndsAMoveAndHalfAPointIsNone) {
  TileRig r;
  r.ui.frame(r.draw());  // remembers (48, 48) as applied
  r.ui.ctx().report([](uictx::ViewportInfo& v) { v.outer_position = uictx::Vec2{48.5f, 48.4f}; });
  r.ui.frame(r.draw());
  EXPECT_FALSE(r.moved());
  r.ui.ctx().report([](uictx::ViewportInfo& v) { v.outer_position = uictx::Vec2{612, 300}; });
  r.ui.frame(r.draw());
  ASSERT_TRUE(r.moved());
  EXPECT_EQ(r.moved()->x, 612);
  EXPECT_EQ(r.moved()->y, 300);
  // Headless, the tile shares the main window: no command went to it.
  for (const auto& c : r.ui.commands()) EXPECT_FALSE(std::holds_alternative<uictx::viewport_cmd::OuterPosition>(c));
}

TEST(OverlayTileDrawn, DoubleClickRaisesTheMainWindowAndAGoneMemberDrawsNothing) {
  TileRig r;
  r.ui.frame(r.draw());
  ASSERT_TRUE(r.ui.double_click("ov_tile_7", r.draw()));
  EXPECT_EQ(r.raised, 1);
  ASSERT_TRUE(r.ui.click("ov_tile_7", r.draw()));
  EXPECT_EQ(r.raised, 1);  // a single click does not
  r.state->change_without_repaint([](state::State& s) { s.user_list.clear(); });
  r.ui.frame(r.draw());
  EXPECT_FALSE(r.ui.ctx().items().find("ov_tile_7"));
}

TEST(OverlayTileDrawn, SpeakingAsksForItsNextFrameIn33Ms) {
  TileRig r;
  r.ui.frame(r.draw());
  r.ui.frame(r.draw());
  r.ui.clear_repaints();
  r.ui.frame(r.draw());
  auto reps = r.ui.repaints();
  EXPECT_EQ(std::find(reps.begin(), reps.end(), r.ui.ctx().viewport()), reps.end()) << "a still tile asks for nothing";
  r.state->change_without_repaint([](state::State& s) { s.user_list[0].speaking = true; });
  r.ui.frame(r.draw());
  reps = r.ui.repaints();
  EXPECT_NE(std::find(reps.begin(), reps.end(), r.ui.ctx().viewport()), reps.end());
}


// The strip of a tile at every size from the least up: nothing is cut by
// the tile's edge or drawn over the role; a long name is cut with "…"
// keeping eight characters, the role is cut or left out before the name
// is, and the hovered tile shows both whole.
TEST(OverlayTileDrawn, ALongNameAndRoleFitTheStripAndHoverShowsThemWhole) {
  const std::string nick = "Владислав Длиннофамильный-Двойной", role = "Командир отделения";
  for (const float side : {ui::overlay::kMinSize, 130.0f, 180.0f, 260.0f, ui::overlay::kMaxSize}) {
    SCOPED_TRACE(side);
    TileRig r;
    r.side = side;
    r.state->change_without_repaint([&](state::State& s) {
      s.user_list[0].nickname = nick;
      s.user_list[0].role = role;
      s.user_list[0].freq = 3;
      s.user_list[0].is_commander = true;
    });
    r.ui.frame(r.draw());
    r.ui.ctx().make_current();
    auto runs = testui::text_runs();
    const auto faults = testui::audit_text(runs, r.ui.ctx().items());
    EXPECT_TRUE(faults.empty()) << testui::describe_faults(faults);
    // The name's run starts at the strip's left; the runs do not overlap.
    const testui::TextRun* name_run = nullptr;
    for (const auto& run : runs)
      if (run.text.rfind("★", 0) == 0) name_run = &run;
    ASSERT_TRUE(name_run);
    const std::string shown = name_run->text;
    const bool cut = shown.size() >= 3 && shown.compare(shown.size() - 3, 3, "…") == 0;
    if (cut) {
      EXPECT_GE(testui::utf8_chars(shown) - 1, 8u + 2u) << shown << ": the star, a blank and eight characters";
      EXPECT_EQ(("★ " + nick).rfind(shown.substr(0, shown.size() - 3), 0), 0u) << shown;
    } else {
      EXPECT_EQ(shown, "★ " + nick);
    }
    for (const auto& run : runs) {
      if (&run == name_run || run.window != name_run->window) continue;
      EXPECT_FALSE(run.rect.x0 < name_run->rect.x1 && run.rect.x1 > name_run->rect.x0 && run.rect.y0 < name_run->rect.y1 &&
                   run.rect.y1 > name_run->rect.y0)
          << "\"" << run.text << "\" lies over \"" << shown << "\"";
      EXPECT_LE(run.rect.x1, 48 + side + 1) << run.text;
    }
    // The widest tile holds both whole; the least cuts the name.
    if (side == ui::overlay::kMaxSize) EXPECT_FALSE(cut);
    if (side == ui::overlay::kMinSize) EXPECT_TRUE(cut);
    // Hovered, a cut tile tells the whole name and role.
    ASSERT_TRUE(r.ui.hover("ov_tile_7", r.draw()));
    r.ui.frame(r.draw());
    r.ui.ctx().make_current();
    bool told = false;
    for (const auto& run : testui::text_runs())
      if (run.window.rfind("##Tooltip", 0) == 0 && run.text.find(nick) != std::string::npos &&
          run.text.find(role) != std::string::npos)
        told = true;
    EXPECT_EQ(told, cut);
  }
}

// The frame walk of an animated avatar on the tile's own clock: which frame
// shows and how long until the next one is due.
TEST(OverlayTileAnimation, FrameAndNextDueAlongTheCycle) {
  ui::overlay::TileAnimation a;
  for (int i = 0; i < 3; ++i) a.frames.push_back(std::make_shared<uictx::Texture>(uictx::Texture{"f", 10u + i, 96, 96}));
  a.delays = {0.1f, 0.2f, 0.3f};
  a.total = 0.6f;
  struct Case {
    double t;
    std::size_t index;
    double next_in;
  };
  for (const Case c : {Case{0, 0, 0.1}, Case{0.05, 0, 0.05}, Case{0.1001, 1, 0.1999}, Case{0.35, 2, 0.25}, Case{0.61, 0, 0.09},
                       Case{6.35, 2, 0.25}, Case{-0.05, 2, 0.05}}) {
    SCOPED_TRACE(c.t);
    const auto f = ui::overlay::animation_frame_at(a, c.t);
    EXPECT_EQ(f.index, c.index);
    ASSERT_TRUE(f.next_in);
    EXPECT_NEAR(*f.next_in, c.next_in, 1e-4);
  }
  // A still, a zero total: the first frame, nothing to wait for.
  ui::overlay::TileAnimation still;
  still.frames = {a.frames[0]};
  still.delays = {0.1f};
  still.total = 0.1f;
  EXPECT_FALSE(ui::overlay::animation_frame_at(still, 3).next_in);
  ui::overlay::TileAnimation zero = a;
  zero.total = 0;
  EXPECT_EQ(ui::overlay::animation_frame_at(zero, 0.35).index, 0u);
  EXPECT_FALSE(ui::overlay::animation_frame_at(zero, 0.35).next_in);
  // A GIF that says 0 ms per frame is played at the least wait, not in a spin.
  ui::overlay::TileAnimation fast = a;
  fast.delays = {0.0f, 0.0f, 0.001f};
  fast.total = 0.001f;
  EXPECT_GE(*ui::overlay::animation_frame_at(fast, 0).next_in, ui::overlay::kLeastFrameWaitS);
}

// The texture the tile window drew its picture with this frame.
std::optional<std::uint32_t> drawn_texture(const std::vector<std::uint32_t>& candidates) {
  ImGuiWindow* w = ImGui::FindWindowByName("tile");
  if (!w) return std::nullopt;
  std::optional<std::uint32_t> found;
  for (const ImDrawCmd& c : w->DrawList->CmdBuffer)
    for (const auto id : candidates)
      if (c.TextureId == reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id))) found = id;
  return found;
}

// A member with a three-frame GIF avatar and a main window that draws
// nothing (the store is never touched again): the tile window, woken only by
// its own deadlines, shows frame after frame at the GIF's pace.
TEST(OverlayTileDrawn, AGifAvatarPlaysOnTheTilesOwnDeadlines) {
  TileRig r;
  ui::overlay::TileAnimation a;
  const std::vector<std::uint32_t> ids{41, 42, 43};
  for (const auto id : ids) a.frames.push_back(std::make_shared<uictx::Texture>(uictx::Texture{"gif", id, 96, 96}));
  a.delays = {0.1f, 0.2f, 0.3f};
  a.total = 0.6f;
  {
    std::lock_guard lock(r.store->mutex);
    r.store->avatar_animations[7] = a;
    r.store->avatar_textures[7] = a.frames[0];  // what the main window's last frame left
  }
  auto& sched = *r.ui.shared().repaint;
  const uictx::ViewportId tile = r.ui.ctx().viewport();
  r.ui.set_now(0.0);  // the cycle's start: frame 0
  r.ui.frame(r.draw());
  std::vector<std::pair<double, std::uint32_t>> shown;
  shown.emplace_back(0.0, drawn_texture(ids).value_or(0));
  // Up to 12 wake-ups, each at the tile's own next deadline.
  for (int i = 0; i < 12 && r.ui.now() < 1.2; ++i) {
    const auto due = sched.next_deadline();
    ASSERT_TRUE(due) << "the tile asked for no next frame";
    // (A headless frame moves the clock on by a 60th after it.)
    const double at = std::max(r.ui.now(), *due);
    r.ui.set_now(at);
    (void)sched.take_due(tile);
    (void)sched.take_due(uictx::kMainViewport);
    r.ui.frame(r.draw());
    const auto t = drawn_texture(ids).value_or(0);
    if (t != shown.back().second) shown.emplace_back(at, t);
  }
  // The frames change in order, each when the GIF says.
  const std::vector<std::pair<double, std::uint32_t>> want{{0.0, 41}, {0.1, 42}, {0.3, 43},
                                                           {0.6, 41}, {0.7, 42}, {0.9, 43}};
  ASSERT_GE(shown.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shown[i].second, want[i].second);
    EXPECT_NEAR(shown[i].first, want[i].first, 0.005);
  }
}
}  // namespace
