// The media windows on the application object: what the main window is
// given for them (the workers, the pictures, a photo's bytes) and what App
// does with their answers (stop or start a broadcast, open a picker, turn a
// picked window into its region on screen).

#include <fmt/format.h>

#include "app/app.h"
#include "clientlog/client_log.h"
#include "clientlog/tags.h"
#include "uictx/queries.h"

namespace app {

bool App::start_broadcast(uictx::Context& ctx, const std::optional<ui::ScreenBroadcastRequest>& screen) {
  auto started = screen ? broadcast.start_screen(ctx, *screen, main_window.media.broadcast_app_sound)
                        : broadcast.start_camera(ctx);
  if (started) return true;
  main_window.show_notice(std::move(started.error()), uictx::input_time(ctx) + kCaptureNoticeS);
  return false;
}

std::optional<ui::RegionPickerState> region_picker_for(uictx::Context& ctx, const platform::RgbImage& shot,
                                                      std::optional<platform::ScreenRegion> shown) {
  const std::size_t pixels = static_cast<std::size_t>(shot.width) * shot.height;
  if (shot.width == 0 || shot.height == 0 || shot.rgb.size() != pixels * 3) return std::nullopt;  // not a picture
  ui::RegionPickerState p;
  p.shot_width = shot.width;
  p.shot_height = shot.height;
  if (shown) p.shown = ui::ScreenArea{shown->x, shown->y, shown->width, shown->height};
  if (ctx.shared().textures) {
    // Opaque RGBA, sampled linearly: the picture is shown scaled down.
    std::vector<std::uint8_t> rgba(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
      rgba[i * 4] = shot.rgb[i * 3];
      rgba[i * 4 + 1] = shot.rgb[i * 3 + 1];
      rgba[i * 4 + 2] = shot.rgb[i * 3 + 2];
      rgba[i * 4 + 3] = 255;
    }
    p.shot = ctx.shared().textures->upload("region_shot", rgba, static_cast<int>(shot.width),
                                           static_cast<int>(shot.height), uictx::TextureFilter::Linear);
  }
  return p;
}

void App::start_picked_region(uictx::Context& ctx, const ui::ScreenArea& picked) {
  if (!main_window.media.region_picker) return;
  ui::RegionPickerState& p = *main_window.media.region_picker;
  platform::ScreenCapture& capture = broadcast.screen_capture();
  std::optional<platform::ScreenRegion> shown;
  if (p.shown)
    shown = platform::ScreenRegion{p.shown->x, p.shown->y, p.shown->width, p.shown->height};
  else
    shown = capture.primary_screen();
  auto placed = shown ? desktop_region(picked, *shown, p.shot_width, p.shot_height, capture.monitors())
                      : tl::expected<ui::ScreenArea, std::string>(tl::unexpect, kRegionNoScreen);
  if (!placed) {
    clientlog::append_line(fmt::format(clientlog::tagged<clientlog::tags::kScreen, "область {}x{} @ {},{} снимка не транслируется: {}">(), picked.width, picked.height,
                                       picked.x, picked.y, placed.error()));
    p.refusal = placed.error();
    return;
  }
  clientlog::append_line(fmt::format(clientlog::tagged<clientlog::tags::kScreen, "область экрана {}x{} @ {},{}">(), placed->width, placed->height, placed->x, placed->y));
  ui::close_media_window(main_window, ui::MediaWindowId::RegionPicker);
  // Like the other starts it replaces whatever runs: one broadcast at a time.
  broadcast.stop();
  ui::ScreenBroadcastRequest r;
  r.region = *placed;
  start_broadcast(ctx, r);
}

void App::apply_media(uictx::Context& ctx, const ui::MediaWindowsView& view, const ui::MediaIntents& in) {
  auto& mw = main_window;
  auto close = [&](ui::MediaWindowId id) {
    if (id == ui::MediaWindowId::SourcePicker) broadcast.picker_open = false;
    ui::close_media_window(mw, id);
  };
  for (auto id : view.closed) close(id);
  if (view.stop_broadcast) {
    if (auto why = broadcast.stop_ended()) mw.show_notice(std::move(*why), uictx::input_time(ctx) + kCaptureNoticeS);
  } else if (in.stop_broadcast)
    broadcast.stop();

  // The source picker's whole screen replaces whatever runs; a region
  // chosen in the region picker likewise, once it lies on one monitor.
  if (in.start_screen) {
    broadcast.stop();
    start_broadcast(ctx, *in.start_screen);
  }
  if (in.region_picked) start_picked_region(ctx, *in.region_picked);
  if (in.start_camera) {
    broadcast.stop();
    start_broadcast(ctx);
  }
  if (in.window_chosen) {
    if (!seams.window_lookup) seams.window_lookup = std::make_unique<platform::X11WindowLookup>();
    const platform::WindowPick pick = platform::pick_window(*seams.window_lookup, *in.window_chosen);
    ui::ScreenBroadcastRequest r;
    if (pick.region) r.region = ui::ScreenArea{pick.region->x, pick.region->y, pick.region->width, pick.region->height};
    r.window_mode = true;
    r.window = pick.handle;
    r.app_sound = mw.media.broadcast_app_sound;
    // Like the other starts it replaces whatever runs: one broadcast at a time.
    broadcast.stop();
    start_broadcast(ctx, r);
  }
  for (auto id : in.closed) close(id);
  if (in.stream_sound) broadcast.set_stream_sound(in.stream_sound->first, in.stream_sound->second);
  if (in.camera_sound) broadcast.camera_sound = *in.camera_sound;  // read by the next camera broadcast
  // One screenshot, taken once as the region picker opens; while the
  // picker is already open the source picker only closes.
  if (in.open_region_picker && !mw.media.region_picker) {
    // The primary screen, whole, by the plain path (one copy, ~50 ms at
    // 1440p); the picker keeps which monitor that is, since its pixels are
    // that monitor's and not the desktop's from its top-left.
    platform::ScreenCapture& capture = broadcast.screen_capture();
    const std::optional<platform::ScreenRegion> shown = capture.primary_screen();
    std::optional<platform::RgbImage> shot;
    if (seams.screenshot)
      shot = seams.screenshot();
    else if (shown)
      shot = video::capture_gdi(capture, *shown, 0);
    if (shot)
      if (auto picker = region_picker_for(ctx, *shot, shown)) mw.media.region_picker = std::move(*picker);
  }
  if (in.open_window_picker) {
    if (seams.list_windows) {
      mw.media.window_picker = seams.list_windows();
    } else {
      // The window manager's list, read once when the picker opens.
      if (!seams.window_lookup) seams.window_lookup = std::make_unique<platform::X11WindowLookup>();
      std::vector<ui::PickableWindow> list;
      for (auto& w : seams.window_lookup->list_windows()) list.push_back(ui::PickableWindow{w.handle, std::move(w.title)});
      mw.media.window_picker = std::move(list);
    }
  }
}

}  // namespace app
