#include "ui/overlay/overlay_tile.h"

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/common/helpers.h"
#include "uictx/internals.h"
#include "uictx/item_registry.h"
#include "uictx/queries.h"
#include "uictx/ui_memory.h"

namespace ui::overlay {

namespace {

bool differs(float a, float b) { return std::fabs(a - b) > kMoveSlack; }
bool differs(uictx::Vec2 a, float x, float y) { return differs(a.x, x) || differs(a.y, y); }

// The first code point of a UTF-8 text.
std::string first_code_point(const std::string& s) {
  if (s.empty()) return s;
  const auto lead = static_cast<unsigned char>(s[0]);
  const std::size_t n = lead < 0x80 ? 1 : lead >> 5 == 0x6 ? 2 : lead >> 4 == 0xE ? 3 : lead >> 3 == 0x1E ? 4 : 1;
  return s.substr(0, std::min(n, s.size()));
}

ImVec2 at(float x, float y) { return ImVec2(x, y); }

// `text` fitted to `room` points at `size` (cut with "…").
std::string fitted(float size, const std::string& text, float room) {
  ImFont* f = theme::font(size);
  if (!f) f = ImGui::GetFont();
  return fit_text_chars(text, room, [&](std::string_view t) {
    return f->CalcTextSizeA(size, FLT_MAX, 0.0f, t.data(), t.data() + t.size()).x;
  });
}

float text_width(float size, const std::string& text) {
  ImFont* f = theme::font(size);
  if (!f) f = ImGui::GetFont();
  return f->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str()).x;
}

void text_at(ImDrawList* dl, float size, float x, float y, float align_x, theme::Colour c, const std::string& text) {
  ImFont* f = theme::font(size);
  if (!f) f = ImGui::GetFont();
  const ImVec2 sz = f->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
  dl->AddText(f, size, at(x - sz.x * align_x, y - sz.y / 2), theme::im(c), text.c_str());
}

}  // namespace

state::OverlayTile grid_tile(std::size_t i) {
  return state::OverlayTile{static_cast<float>(i % kGridColumns) * kGridStep + kGridOrigin,
                            static_cast<float>(i / kGridColumns) * kGridStep + kGridOrigin, kGridSize};
}

TileView decide_tile(const TileInputs& in) {
  TileView v;
  if (!in.member) return v;
  const TileMember& m = *in.member;
  const Rect r = in.area;
  v.visible = true;
  v.area = r;

  if (in.show_media && in.picture && in.picture->texture && in.picture->width > 0 && in.picture->height > 0) {
    float s = r.w() / in.picture->width;
    const float s2 = r.h() / in.picture->height;
    s = std::isnan(s) ? s2 : std::min(s, s2);
    const float w = in.picture->width * s, h = in.picture->height * s;
    const float cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
    v.picture = in.picture;
    v.picture_rect = Rect{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
  } else if (in.show_media) {
    v.initial_circle = true;
    v.circle_radius = std::max(0.34f * std::min(r.w(), r.h()), 12.0f);
    v.initial = first_code_point(upper_initial(m.nickname));
  }

  const float h = std::min(28.0f, std::max(16.0f, 0.2f * r.h()));
  v.strip = Rect{r.x0, r.y1 - h, r.x1, r.y1};
  const float cy = r.y1 - h / 2;
  v.font_size = std::min(16.0f, std::max(11.0f, 0.62f * h));
  const float fs = v.font_size;
  const std::string nick = m.nickname.empty() ? "?" : m.nickname;
  v.name = m.is_commander ? "\u2605 " + nick : nick;
  v.name_colour = m.speaking ? theme::lighten(in.accent) : theme::Palette::TEXT;

  float right = r.x1 - 6;
  if (m.freq >= 1 && m.freq <= 10) {
    v.badge = Rect{right - 1.7f * fs, cy - 0.72f * fs, right, cy + 0.72f * fs};
    v.badge_colour = kWaveColours[m.freq - 1];
    v.badge_text = "F" + std::to_string(m.freq);
    right -= 1.7f * fs + 6;
  }
  v.role = m.role;
  v.role_right = right;

  if (in.reconnecting)
    v.border_colour = theme::Palette::DANGER;
  else if (m.freq >= 1 && m.freq <= 11)
    v.border_colour = kWaveColours[m.freq - 1];
  else
    v.border_colour = kKhaki;
  v.border_width = m.freq >= 1 && m.freq <= 10 ? 2.0f : 1.0f;
  v.glow = m.speaking;
  return v;
}

TileMotion draw_tile(uictx::Context& ctx, const TileView& v, std::uint64_t user, bool was_dragging) {
  TileMotion out;
  if (!v.visible) return out;
  const Rect r = v.area;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The tile is the whole window, its padding included: drawn and
  // clickable to the edge.
  ImGui::PushClipRect(at(r.x0, r.y0), at(r.x1, r.y1), false);

  // The interaction area first: the whole tile, clicks and drags.
  ImGui::SetCursorScreenPos(at(r.x0, r.y0));
  ImGui::PushID("ov_tile");
  ImGui::PushID(static_cast<int>(user ^ (user >> 32)));
  ImGui::InvisibleButton("##area", ImVec2(std::max(r.w(), 1.0f), std::max(r.h(), 1.0f)));
  ImGui::PopID();
  ImGui::PopID();
  uictx::register_item(ctx, "ov_tile_" + std::to_string(user));
  out.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  out.dragging = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
  out.drag_started = out.dragging && !was_dragging;
  out.drag_ended = was_dragging && !out.dragging;
  out.double_clicked = out.hovered && uictx::button_double_clicked(ctx, uictx::PointerButton::Primary);
  out.wheel = out.hovered ? uictx::wheel_delta(ctx) : 0.0f;

  dl->AddRectFilled(at(r.x0, r.y0), at(r.x1, r.y1), theme::im(theme::Palette::PANEL), 4.0f);
  if (v.picture) {
    const Rect p = v.picture_rect;
    dl->AddImage(v.picture->texture->imgui_id(), at(p.x0, p.y0), at(p.x1, p.y1), ImVec2(0, 0), ImVec2(1, 1),
                 IM_COL32_WHITE);
  } else if (v.initial_circle) {
    const float cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
    dl->AddCircleFilled(at(cx, cy), v.circle_radius, theme::im(theme::Palette::HOVER), 48);
    text_at(dl, v.circle_radius, cx, cy, 0.5f, theme::Palette::PANEL, v.initial);
  }

  const Rect s = v.strip;
  dl->AddRectFilled(at(s.x0, s.y0), at(s.x1, s.y1), theme::im(theme::Colour{0, 0, 0, 180}));
  const float cy = (s.y0 + s.y1) / 2, fs = v.font_size;
  // The strip holds the name from the left, the role and the wave badge
  // from the right. The name comes first: the role takes what is left past
  // the name's first eight characters (cut with "…", or left out when not
  // even a short piece fits), the name what the role leaves; hovered, the
  // tile shows both whole.
  const float name_x = r.x0 + 6, gap = 6;
  // Eight characters of the name itself, the commander's star aside.
  const std::size_t mark = v.name.rfind("\u2605 ", 0) == 0 ? 2 : 0;
  const float name_keep = text_width(fs, truncate_chars(v.name, mark + 9));
  // A tile too small for those beside the wave badge shows the badge in
  // its top right corner instead, and the name takes the whole strip.
  std::optional<Rect> badge = v.badge;
  float role_right = v.role_right;
  if (badge && role_right - name_x < name_keep) {
    const float bw = badge->w(), bh = badge->y1 - badge->y0;
    badge = Rect{r.x1 - 6 - bw, r.y0 + 6, r.x1 - 6, r.y0 + 6 + bh};
    role_right = r.x1 - 6;
  }
  const float total = std::max(0.0f, role_right - name_x);
  std::string role;
  if (v.role) {
    const float room = total - name_keep - gap;
    if (room >= 3 * fs) role = fitted(0.85f * fs, *v.role, room);
  }
  const float role_w = role.empty() ? 0.0f : text_width(0.85f * fs, role) + gap;
  const std::string name = fitted(fs, v.name, std::max(0.0f, role_right - role_w - name_x));
  text_at(dl, fs, name_x, cy, 0.0f, v.name_colour, name);
  if (badge) {
    const Rect b = *badge;
    dl->AddRectFilled(at(b.x0, b.y0), at(b.x1, b.y1), theme::im(v.badge_colour), 3.0f);
    text_at(dl, 0.82f * fs, (b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2, 0.5f, theme::Palette::PANEL, v.badge_text);
  }
  if (!role.empty()) text_at(dl, 0.85f * fs, role_right, cy, 1.0f, kKhaki, role);
  if (out.hovered && !out.dragging && (name != v.name || (v.role && role != *v.role)))
    ImGui::SetTooltip("%s", v.role ? (v.name + " · " + *v.role).c_str() : v.name.c_str());

  // Inside the edge: ImGui strokes half a pixel in from the given corners.
  const float half = (v.border_width - 1) / 2;
  dl->AddRect(at(r.x0 + half, r.y0 + half), at(r.x1 - half, r.y1 - half), theme::im(v.border_colour), 4.0f, 0,
              v.border_width);
  if (v.glow) theme::paint_speaking_glow(ctx, at(r.x0 + 2, r.y0 + 2), at(r.x1 - 2, r.y1 - 2), uictx::input_time(ctx));
  ImGui::PopClipRect();
  return out;
}

TileMoves decide_tile_moves(const TileMoveInputs& in) {
  TileMoves out;
  const TileMotion& m = in.motion;
  float size = in.stored.size, x = in.stored.x, y = in.stored.y;
  if (m.hovered && m.wheel != 0) size = std::clamp(size * (1 + kWheelScale * m.wheel), kMinSize, kMaxSize);
  out.start_move = m.drag_started;
  out.focus_main = m.double_clicked;

  const bool unasked_report = !m.dragging && !m.drag_started && in.outer_position && in.pos_applied &&
                              differs(*in.outer_position, in.pos_applied->x, in.pos_applied->y);
  const bool move_ended = m.drag_ended || unasked_report;
  bool pos_changed = false;
  if (move_ended && in.outer_position && differs(*in.outer_position, in.stored.x, in.stored.y)) {
    x = in.outer_position->x;
    y = in.outer_position->y;
    pos_changed = true;
  }
  out.tile = state::OverlayTile{x, y, size};
  if (pos_changed || differs(size, in.stored.size)) out.moved = out.tile;

  if (!in.size_applied || differs(*in.size_applied, size)) out.set_inner_size = size;
  if (!m.dragging && !move_ended) {
    if (!in.pos_applied || differs(*in.pos_applied, x, y)) out.set_outer_position = uictx::Vec2{x, y};
  } else if (move_ended && in.outer_position) {
    out.remember_position = in.outer_position;
  }
  return out;
}

AnimationFrame animation_frame_at(const TileAnimation& a, double t) {
  AnimationFrame out;
  const std::size_t n = std::min(a.frames.size(), a.delays.size());
  if (n <= 1 || !(a.total > 0)) return out;
  double r = std::fmod(t, static_cast<double>(a.total));
  if (r < 0) r += a.total;  // a time before the start still lands in the cycle
  double end = 0;
  for (std::size_t i = 0; i < n; ++i) {
    end += a.delays[i];
    // A wake-up at the frame's end (to the rounding of the sums) shows the next.
    if (end > r + 1e-6) {
      out.index = i;
      out.next_in = std::max(kLeastFrameWaitS, end - r);
      return out;
    }
  }
  // Rounding left r past the last slot: the cycle starts again.
  out.next_in = kLeastFrameWaitS;
  return out;
}

void show_tile(uictx::Context& ctx, const state::StateHandle& state, const SharedOverlayStore& store, std::uint64_t user,
               const std::function<void()>& focus_main) {
  // 1. The member, under the State lock alone.
  TileInputs in;
  {
    auto found = state->read([&](const state::State& s) {
      std::pair<std::optional<TileMember>, bool> r{std::nullopt, s.conn_status.kind() == state::ConnStatus::Kind::Reconnecting};
      for (const auto& u : s.user_list) {
        if (u.user_id != user) continue;
        r.first = TileMember{u.nickname, u.role, u.speaking, u.is_commander, u.freq};
        break;
      }
      return r;
    });
    if (!found.first) return;
    in.member = std::move(found.first);
    in.reconnecting = found.second;
  }
  // 2. The geometry and the picture, under the store's lock alone. A move
  // the App has not taken yet is newer than its placement.
  state::OverlayTile stored{kDefaultX, kDefaultY, kDefaultSize};
  std::optional<double> next_avatar_frame;
  {
    std::lock_guard lock(store->mutex);
    if (auto it = store->moved_tiles.find(user); it != store->moved_tiles.end())
      stored = it->second;
    else if (auto o = store->open_tiles.find(user); o != store->open_tiles.end())
      stored = o->second;
    in.show_media = store->show_media;
    if (in.show_media) {
      const auto v = store->video_textures.find(user);
      const auto g = store->avatar_animations.find(user);
      const auto a = store->avatar_textures.find(user);
      if (v != store->video_textures.end() && v->second.texture) {
        in.picture = v->second;
      } else if (g != store->avatar_animations.end()) {
        // The tile's own clock picks the frame and asks for the next one.
        const AnimationFrame f = animation_frame_at(g->second, uictx::input_time(ctx));
        if (f.index < g->second.frames.size() && g->second.frames[f.index]) {
          const auto& tex = g->second.frames[f.index];
          in.picture = TilePicture{tex, static_cast<float>(tex->width), static_cast<float>(tex->height)};
          next_avatar_frame = f.next_in;
        }
      } else if (a != store->avatar_textures.end() && a->second) {
        in.picture = TilePicture{a->second, static_cast<float>(a->second->width), static_cast<float>(a->second->height)};
      }
    }
  }
  // 3. The whole window's content area is the tile.
  const uictx::ScreenRect inner = uictx::current_window_inner_rect();
  in.area = Rect{inner.min.x, inner.min.y, inner.max.x, inner.max.y};
  in.accent = theme::accent();

  auto& mem = ctx.memory();
  const auto drag_id = uictx::memory_id("ov_tile_drag", user), size_id = uictx::memory_id("ov_tile_size", user),
             pos_id = uictx::memory_id("ov_tile_pos", user);
  const TileView view = decide_tile(in);
  TileMoveInputs mi;
  mi.stored = stored;
  mi.motion = draw_tile(ctx, view, user, mem.get<bool>(drag_id).value_or(false));
  mem.set<bool>(drag_id, mi.motion.dragging);
  mi.outer_position = uictx::outer_position(ctx);
  mi.size_applied = mem.get<float>(size_id);
  if (auto p = mem.get<uictx::ScreenPos2>(pos_id)) mi.pos_applied = uictx::Vec2{p->x, p->y};
  const TileMoves mv = decide_tile_moves(mi);

  // Window commands go only to the tile's own window: drawn inside another
  // (no separate windows here) it would move and size that one.
  const bool own_window = ctx.viewport() == uictx::overlay_tile_viewport(user);
  if (mv.moved) {
    {
      std::lock_guard lock(store->mutex);
      store->moved_tiles[user] = *mv.moved;
    }
    ctx.repaint().request_repaint(uictx::kMainViewport);  // the App takes it into the settings
  }
  if (mv.set_inner_size) {
    if (own_window) ctx.send_viewport_command(uictx::viewport_cmd::InnerSize{uictx::Vec2{*mv.set_inner_size, *mv.set_inner_size}});
    mem.set<float>(size_id, *mv.set_inner_size);
  }
  if (mv.set_outer_position) {
    if (own_window) ctx.send_viewport_command(uictx::viewport_cmd::OuterPosition{*mv.set_outer_position});
    mem.set<uictx::ScreenPos2>(pos_id, uictx::ScreenPos2{mv.set_outer_position->x, mv.set_outer_position->y});
  }
  if (mv.remember_position) mem.set<uictx::ScreenPos2>(pos_id, uictx::ScreenPos2{mv.remember_position->x, mv.remember_position->y});
  if (mv.start_move && own_window) ctx.send_viewport_command(uictx::viewport_cmd::StartMove{});
  if (mv.focus_main && focus_main) focus_main();
  if (view.glow) ctx.repaint().request_repaint_after(ctx.viewport(), kSpeakingRepaintS);
  if (next_avatar_frame) ctx.repaint().request_repaint_after(ctx.viewport(), *next_avatar_frame);
}

}  // namespace ui::overlay
