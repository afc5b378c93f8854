#pragma once
// One overlay HUD tile: a square, undecorated, always-on-top window of its
// own per other member of the current channel, showing the member's latest
// video picture, else the avatar, else the initial, with the name strip
// (commander star, radio-wave badge, role), a glow while they speak and a
// border that tells the wave and a connection being re-established. The
// user drags it anywhere (the window manager moves it), resizes it with the
// wheel, and brings the main window back with a double-click.
//
// Shape: decide_tile (the look, pure) → draw_tile (renders, registers the
// area "ov_tile_<id>", says what the pointer did) → decide_tile_moves (the
// geometry and the window commands, pure) → show_tile carries them out.
// Tiles draw only on demand: after a State change (the repaint hook), a
// decoded picture of the member, every 33 ms while the member speaks, and
// at each frame of an animated avatar, on the tile window's own deadline
// (the main window may be idle behind a game).
//
// GUI thread; show_tile takes the State lock and the store's lock one after
// the other, never both.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "state/settings/settings.h"
#include "state/shared/state_cell.h"
#include "theme/palette.h"
#include "ui/overlay/overlay_store.h"
#include "uictx/context.h"

namespace ui::overlay {

// The window every tile is declared with.
inline constexpr const char* kTileTitle = "ЛАДАКС HUD";
inline constexpr float kDefaultX = 40, kDefaultY = 40, kDefaultSize = 180;
// The App's grid for members without a saved tile: rows of four.
inline constexpr float kGridStep = 200, kGridOrigin = 48, kGridSize = 180;
inline constexpr int kGridColumns = 4;
inline constexpr float kMinSize = 96, kMaxSize = 560;
inline constexpr float kWheelScale = 0.0015f;  // size × (1 + this × wheel points)
inline constexpr float kMoveSlack = 0.5f;      // changes up to this are no change
inline constexpr double kSpeakingRepaintS = 0.033;

// Wave colours, index wave − 1 (waves 1 to 11).
inline constexpr std::array<theme::Colour, 11> kWaveColours{{
    theme::rgb(255, 165, 0), theme::rgb(80, 200, 255), theme::rgb(120, 220, 120), theme::rgb(220, 120, 255),
    theme::rgb(255, 220, 90), theme::rgb(90, 255, 210), theme::rgb(255, 150, 200), theme::rgb(170, 190, 255),
    theme::rgb(200, 230, 120), theme::rgb(255, 190, 120), theme::rgb(150, 210, 230),
}};
inline constexpr theme::Colour kKhaki = theme::rgb(184, 168, 106);

// The default place of the i-th member (counted from 0) without a saved tile.
state::OverlayTile grid_tile(std::size_t i);

// The member as the tile shows them.
struct TileMember {
  std::string nickname;
  std::optional<std::string> role;
  bool speaking = false, is_commander = false;
  std::uint8_t freq = 0;
};

struct Rect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float w() const { return x1 - x0; }
  float h() const { return y1 - y0; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct TileInputs {
  std::optional<TileMember> member;  // none: the member left; the tile draws nothing
  bool reconnecting = false;
  bool show_media = false;
  std::optional<TilePicture> picture;  // the video picture, else the avatar (already chosen)
  Rect area;                           // the whole tile window
  theme::Colour accent = theme::rgb(242, 169, 0);
};

struct TileView {
  bool visible = false;  // false: nothing at all this frame
  Rect area;
  // The picture into `picture_rect`, or the initial circle, or neither.
  std::optional<TilePicture> picture;
  Rect picture_rect;
  bool initial_circle = false;
  float circle_radius = 0;
  std::string initial;
  // The name strip along the bottom.
  Rect strip;
  float font_size = 0;  // fs
  std::string name;     // "★ " + nickname for a commander; "?" for an empty one
  theme::Colour name_colour = theme::Palette::TEXT;
  std::optional<Rect> badge;  // waves 1 to 10
  theme::Colour badge_colour{};
  std::string badge_text;     // "F3"
  std::optional<std::string> role;
  float role_right = 0;  // the role's right edge
  theme::Colour border_colour = kKhaki;
  float border_width = 1;
  bool glow = false;  // speaking: the glow around the area shrunk by 2
};
TileView decide_tile(const TileInputs& in);

// What the pointer did on the tile this frame.
struct TileMotion {
  bool hovered = false;
  bool drag_started = false, dragging = false, drag_ended = false;
  bool double_clicked = false;
  float wheel = 0;  // points, positive upwards
};
// Renders the view and registers the interaction area ("ov_tile_<id>");
// `was_dragging` is what the last frame's motion said.
TileMotion draw_tile(uictx::Context& ctx, const TileView& view, std::uint64_t user, bool was_dragging);

struct TileMoveInputs {
  state::OverlayTile stored;  // the geometry the tile has now (a pending move first)
  TileMotion motion;
  std::optional<uictx::Vec2> outer_position;  // as the window system reports it
  std::optional<float> size_applied;          // ("ov_tile_size", u)
  std::optional<uictx::Vec2> pos_applied;     // ("ov_tile_pos", u)
};
struct TileMoves {
  state::OverlayTile tile;                   // the geometry after this frame
  std::optional<state::OverlayTile> moved;   // into moved_tiles
  std::optional<float> set_inner_size;       // sent and remembered
  std::optional<uictx::Vec2> set_outer_position;  // sent and remembered
  std::optional<uictx::Vec2> remember_position;   // observed at the end of a move
  bool start_move = false;                   // the window manager moves the window with the pointer
  bool focus_main = false;                   // a double-click
};
// A position report the tile did not ask for (it differs from what it last
// applied or saw) ends a move as a release does: the window manager owns the
// pointer during an OS move, so the release itself never arrives.
TileMoves decide_tile_moves(const TileMoveInputs& in);

// Which frame of an animated avatar a tile shows at `t` seconds of its own
// clock (the slot that holds t modulo the total, as the main window walks
// them; the first for a still or a non-positive total), and in how many
// seconds the next one is due (none for a still).
struct AnimationFrame {
  std::size_t index = 0;
  std::optional<double> next_in;
};
AnimationFrame animation_frame_at(const TileAnimation& a, double t);
// The least wait between two frames a tile asks for (a GIF may say 0).
inline constexpr double kLeastFrameWaitS = 0.02;

// One frame of the tile of `user` in the window `ctx` draws (the whole
// window is the tile). `focus_main` shows, restores and focuses the main
// window (a double-click).
void show_tile(uictx::Context& ctx, const state::StateHandle& state, const SharedOverlayStore& store, std::uint64_t user,
               const std::function<void()>& focus_main);

}  // namespace ui::overlay
