// crop_scenario: the profile-photo crop dialog in a real window, for people
// to look at ("crop": a gradient photo with a check pattern, zoomed and
// panned) and for the window test ("crop_white": a white photo at zoom 1,
// so the bright circle and the dimmed corners can be counted).

#include <cmath>
#include <optional>

#include "avatarcrop/avatarcrop.h"
#include "imgui.h"
#include "scenario/scenario.h"
#include "theme/theme.h"
#include "uictx/texture.h"

namespace {

files::Image photo(bool white) {
  constexpr std::uint32_t w = 900, h = 600;
  files::Image im{w, h, files::PixelLayout::Rgba8, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 255)};
  if (white) return im;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = im.pixels.data() + (std::size_t{y} * w + x) * 4;
      const bool check = ((x / 60) + (y / 60)) % 2;
      p[0] = static_cast<std::uint8_t>(40 + x * 200 / w);
      p[1] = static_cast<std::uint8_t>(check ? 180 : 90);
      p[2] = static_cast<std::uint8_t>(60 + y * 180 / h);
    }
  return im;
}

std::optional<avatarcrop::CropState> g_state;
bool g_open = true;

void setup(uictx::Context& ctx, bool white) {
  theme::install(ctx, 0);
  avatarcrop::CropState s;
  s.picture = photo(white);
  s.texture = ctx.shared().textures->upload("avatar_crop", s.picture.pixels, static_cast<int>(s.picture.width),
                                            static_cast<int>(s.picture.height));
  s.source_path = "/home/user/Фото/я.jpg";
  if (!white) {
    s.zoom = 1.6f;
    s.offset = avatarcrop::clamp_offset({-90, 35}, s.picture.width, s.picture.height, s.zoom);
  }
  g_state = std::move(s);
}

void draw(uictx::Context& ctx, int) {
  if (g_state && g_open) avatarcrop::show_dialog(ctx, *g_state, g_open);
}

}  // namespace

int main(int argc, char** argv) {
  scenario::register_scenario(scenario::Scenario{"crop", draw, std::nullopt, {}, [](uictx::Context& c) { setup(c, false); }});
  scenario::register_scenario(scenario::Scenario{"crop_white", draw, std::nullopt, {}, [](uictx::Context& c) { setup(c, true); }});
  const int rc = scenario::main_with_args(argc, argv);
  g_state.reset();
  return rc;
}
