// "overlay_tiles": overlay HUD tiles drawn side by side in the main window
// (each as a tile window would draw it): a commander speaking on wave 3
// with a role, a member while the connection is being re-established, a
// member with a video picture on wave 11, and one with media off.

#include <memory>
#include <vector>

#include "imgui.h"
#include "scenario/demo_scenarios.h"
#include "scenario/scenario.h"
#include "theme/theme.h"
#include "ui/overlay/overlay_tile.h"
#include "uictx/texture.h"

namespace scenario {

namespace {

struct DemoTile {
  const char* label;
  state::StateHandle state;
  ui::overlay::SharedOverlayStore store;
  std::uint64_t user;
  float x, y, size;
};

state::StateHandle tile_state(messages::UserInfo u, bool reconnecting) {
  auto st = state::make_shared_state();
  st->change_without_repaint([&](state::State& s) {
    s.conn_status = reconnecting ? state::ConnStatus::reconnecting("связь потеряна") : state::ConnStatus::connected();
    s.user_list.push_back(std::move(u));
  });
  return st;
}

messages::UserInfo user(std::uint64_t id, const char* nick, std::uint8_t freq, bool speaking, bool commander,
                        std::optional<std::string> role) {
  messages::UserInfo u;
  u.user_id = id;
  u.nickname = nick;
  u.freq = freq;
  u.speaking = speaking;
  u.is_commander = commander;
  u.role = std::move(role);
  return u;
}

// A 16:9 picture of three bands, as a decoded video frame would be.
uictx::TextureHandle demo_picture(uictx::Context& ctx) {
  if (!ctx.shared().textures) return {};
  const int w = 160, h = 90;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      const int band = x * 3 / w;
      p[0] = band == 0 ? 60 : band == 1 ? 200 : 90;
      p[1] = band == 0 ? 120 : band == 1 ? 180 : 60;
      p[2] = band == 0 ? 200 : band == 1 ? 80 : 140;
      p[3] = 255;
    }
  return ctx.shared().textures->upload("overlay_demo_video", px, w, h);
}

}  // namespace

void register_overlay_scenarios() {
  auto tiles = std::make_shared<std::vector<DemoTile>>();
  register_scenario(Scenario{
      "overlay_tiles",
      [tiles](uictx::Context& ctx, int) {
        if (tiles->empty()) {
          auto store = [](bool media) {
            auto s = std::make_shared<ui::overlay::OverlayTileStore>();
            s->show_media = media;
            return s;
          };
          tiles->push_back({"speaking", tile_state(user(3, "Анна", 3, true, true, "Медик"), false), store(true), 3, 20, 20, 180});
          tiles->push_back({"reconnecting", tile_state(user(4, "борис", 0, false, false, std::nullopt), true), store(true), 4,
                            220, 20, 180});
          auto video = store(true);
          if (auto pic = demo_picture(ctx)) video->video_textures[5] = ui::overlay::TilePicture{pic, 160, 90};
          tiles->push_back({"video", tile_state(user(5, "Вера", 11, false, false, "Снайпер"), false), video, 5, 420, 20, 240});
          tiles->push_back({"media_off", tile_state(user(6, "", 7, false, false, "Связист"), false), store(false), 6, 680, 20,
                            120});
          // A long name and role on the least and a middle size: cut with "…".
          tiles->push_back({"long_small", tile_state(user(7, "Владислав Длиннофамильный", 2, false, true, "Командир отделения"), false),
                            store(true), 7, 20, 260, 96});
          tiles->push_back({"long_middle", tile_state(user(8, "Владислав Длиннофамильный", 2, false, true, "Командир отделения"), false),
                            store(true), 8, 140, 260, 200});
        }
        for (auto& t : *tiles) {
          {
            std::lock_guard lock(t.store->mutex);
            t.store->open_tiles[t.user] = state::OverlayTile{t.x, t.y, t.size};
          }
          ImGui::SetNextWindowPos(ImVec2(t.x, t.y));
          ImGui::SetNextWindowSize(ImVec2(t.size, t.size));
          ImGui::Begin(t.label, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
          ui::overlay::show_tile(ctx, t.state, t.store, t.user, {});
          ImGui::End();
        }
      },
      std::nullopt, {}, {}});
}

}  // namespace scenario
