// The overlay HUD tiles' side of the per-frame update: which tiles exist and
// where (the members of the current channel other than the own user, by id,
// a saved place kept, the rest on a grid of rows of four), the pictures they
// show, the geometry the tiles handed back taken into the settings and
// saved 0.6 s after the last change, the list in State that the repaint
// hook and the decode thread repaint; then one window per tile while
// connected. The store and State are never locked together.

#include <algorithm>
#include <map>
#include <vector>

#include "app/overlay/overlay.h"

#include "app/broadcast/broadcast.h"
#include "app/pictures/picture_caches.h"
#include "textures/textures.h"
#include "ui/overlay/overlay_tile.h"
#include "ui/video/video_texture.h"
#include "uictx/queries.h"
#include "uictx/viewports.h"

namespace app {

namespace {
constexpr double kOverlaySaveDelayS = 0.6;

bool connected(const state::StateSnapshot& s) { return s.conn_status.kind() == state::ConnStatus::Kind::Connected; }

// What a tile draws from the store, to tell whether it must draw again.
struct TileFeed {
  state::OverlayTile tile;
  const void* avatar = nullptr;
  const void* animation = nullptr;  // its first frame
  const void* video = nullptr;
  bool show_media = false;
  friend bool operator==(const TileFeed&, const TileFeed&) = default;
};
std::map<std::uint64_t, TileFeed> feeds(const ui::overlay::OverlayTileStore& st) {
  std::map<std::uint64_t, TileFeed> out;
  for (const auto& [id, t] : st.open_tiles) {
    TileFeed f{t, nullptr, nullptr, nullptr, st.show_media};
    if (auto a = st.avatar_textures.find(id); a != st.avatar_textures.end()) f.avatar = a->second.get();
    if (auto g = st.avatar_animations.find(id); g != st.avatar_animations.end() && !g->second.frames.empty())
      f.animation = g->second.frames.front().get();
    if (auto v = st.video_textures.find(id); v != st.video_textures.end()) f.video = v->second.texture.get();
    out[id] = f;
  }
  return out;
}
}  // namespace

bool Overlay::step_tiles(uictx::Context& ctx, const state::StateSnapshot& s, state::Settings& settings) {
  const double now = uictx::input_time(ctx);
  std::vector<std::uint64_t> ids;
  bool changed = false;
  if (connected(s) && settings.overlay_enabled) {
    std::vector<const messages::UserInfo*> members;
    for (const auto& u : s.user_list)
      if (!s.own_user || u.user_id != *s.own_user) members.push_back(&u);
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->user_id < b->user_id; });
    // The avatars first: building one reads State, which is not taken
    // while the store is held.
    std::map<std::uint64_t, uictx::TextureHandle> avatars;
    std::map<std::uint64_t, ui::overlay::TileAnimation> animations;
    for (const auto* m : members) {
      if (!m->has_avatar) continue;
      auto tex = ui::user_avatar_texture(ctx, pictures_.avatars, core_.state, m->user_id, true, m->avatar_ver, now,
                                         [this](std::uint64_t u) { core_.send(net::cmd::RequestAvatar{u}); });
      if (tex) avatars[m->user_id] = std::move(tex);
      // An animated one goes whole to the tiles, which play it themselves.
      if (auto it = pictures_.avatars.textures.find(m->user_id);
          it != pictures_.avatars.textures.end() && it->second.version == m->avatar_ver && it->second.frames.size() > 1) {
        ui::overlay::TileAnimation a;
        for (const auto& f : it->second.frames) {
          a.frames.push_back(f.texture);
          a.delays.push_back(f.delay);
        }
        a.total = it->second.total;
        animations[m->user_id] = std::move(a);
      }
    }
    std::vector<std::uint64_t> repaint;
    {
      std::lock_guard lock(store_->mutex);
      auto& st = *store_;
      for (auto& [id, t] : st.moved_tiles) settings.overlay_tiles[id] = t;
      changed = !st.moved_tiles.empty();
      st.moved_tiles.clear();
      const auto before = feeds(st);
      st.avatar_textures.clear();
      st.avatar_animations.clear();
      st.video_textures.clear();
      st.open_tiles.clear();
      st.show_media = settings.overlay_show_media;
      for (std::size_t i = 0; i < members.size(); ++i) {
        const std::uint64_t id = members[i]->user_id;
        auto [it, fresh] = settings.overlay_tiles.try_emplace(id, ui::overlay::grid_tile(i));
        changed |= fresh;
        st.open_tiles[id] = it->second;
        if (auto a = avatars.find(id); a != avatars.end()) st.avatar_textures[id] = a->second;
        if (auto g = animations.find(id); g != animations.end()) st.avatar_animations[id] = std::move(g->second);
        if (auto v = ui::video_texture_for(id, s.own_user, ui::own_preview_picture(broadcast_.own_video_texture),
                                           &broadcast_.video_textures);
            v.texture)
          st.video_textures[id] = ui::overlay::TilePicture{v.texture, static_cast<float>(v.width),
                                                           static_cast<float>(v.height)};
        ids.push_back(id);
      }
      // A tile whose picture or place changed here draws again; State
      // changes reach it through the repaint hook.
      const auto after = feeds(st);
      for (const auto& [id, f] : after)
        if (auto b = before.find(id); b == before.end() || !(b->second == f)) repaint.push_back(id);
    }
    for (auto id : repaint) ctx.repaint().request_repaint(uictx::overlay_tile_viewport(id));
  }
  // The list the repaint hook reads, replaced only when it differs
  // (off or not connected: emptied; the store keeps its content).
  core_.state->change_quietly([&](state::State& st) {
    if (st.overlay_tiles != ids) st.overlay_tiles = ids;
  });
  // One save, 0.6 s after the last change of the tiles.
  if (changed) {
    save_at_ = now + kOverlaySaveDelayS;
    ctx.repaint().request_repaint_after(uictx::kMainViewport, kOverlaySaveDelayS);
  } else if (save_at_ && now >= *save_at_) {
    save_at_.reset();
    return true;
  } else if (save_at_) {
    ctx.repaint().request_repaint_after(uictx::kMainViewport, *save_at_ - now);
  }
  return false;
}

void Overlay::step_windows(uictx::Context& ctx, bool online, const state::Settings& settings) {
  if (!online || !settings.overlay_enabled) return;
  if (!raise_main_window_)
    raise_main_window_ = [main = &ctx] {
      main->send_viewport_command(uictx::viewport_cmd::Visible{true});
      main->send_viewport_command(uictx::viewport_cmd::Focus{});
      main->repaint().request_repaint(uictx::kMainViewport);
    };
  std::vector<std::pair<std::uint64_t, state::OverlayTile>> tiles;
  {
    std::lock_guard lock(store_->mutex);
    tiles.assign(store_->open_tiles.begin(), store_->open_tiles.end());
  }
  for (const auto& [id, t] : tiles) {
    uictx::ViewportDesc desc;
    desc.title = ui::overlay::kTileTitle;
    desc.inner_size = uictx::Vec2{t.size, t.size};
    desc.outer_position = uictx::Vec2{t.x, t.y};
    desc.always_on_top = true;
    desc.skip_taskbar = true;
    desc.decorated = false;
    desc.takes_focus = false;
    auto body = std::make_shared<const std::function<void(uictx::Context&)>>(
        [state = core_.state, store = store_, id, raise = raise_main_window_](uictx::Context& c) {
          ui::overlay::show_tile(c, state, store, id, raise);
        });
    uictx::show_deferred_viewport(ctx, uictx::overlay_tile_viewport(id), desc, std::move(body));
  }
}

}  // namespace app
