// Starting a screen, region or window broadcast: the video module's screen
// worker behind the application's BroadcastWorker, and for a window the
// sound of the program that owns it.

#include <cmath>
#include <memory>

#include "app/app.h"
#include "apploop/apploop.h"
#include "audio/audio_engine.h"
#include "net/network.h"

namespace app {

namespace {

// Puts the screen worker behind the interface the broadcast keeps its workers by. Each call goes
// straight to the handle, which this object owns by value, so no state is kept beside it.
class ScreenCaptureWorker final : public BroadcastWorker {
 public:
  explicit ScreenCaptureWorker(video::WorkerHandle h) : h_(std::move(h)) {}
  void stop() override { h_.stop(); }
  bool running() const override { return h_.running(); }
  std::shared_ptr<video::PreviewSlot> preview() const override { return h_.preview(); }

 private:
  video::WorkerHandle h_;
};

video::ScreenTarget screen_target(const ui::ScreenBroadcastRequest& r) {
  video::ScreenTarget t;
  t.kind = r.window_mode ? video::kScreenKindWindow : video::kScreenKindScreen;
  t.window = r.window;
  if (r.region) t.region = platform::ScreenRegion{r.region->x, r.region->y, r.region->width, r.region->height};
  return t;
}

// Edges are summed in 64 bits, so a position near the int limit plus a width cannot overflow. An
// area that shares the monitor's border still counts as inside.
bool inside(const platform::ScreenRegion& outer, const ui::ScreenArea& r) {
  return r.x >= outer.x && r.y >= outer.y && std::int64_t(r.x) + r.width <= std::int64_t(outer.x) + outer.width &&
         std::int64_t(r.y) + r.height <= std::int64_t(outer.y) + outer.height;
}

// Ranges are half-open: with a monitor from 0 to 1920, an area starting at x = 1920 only touches
// it and does not overlap.
bool overlaps(const platform::ScreenRegion& m, const ui::ScreenArea& r) {
  return std::int64_t(r.x) < std::int64_t(m.x) + m.width && std::int64_t(m.x) < std::int64_t(r.x) + r.width &&
         std::int64_t(r.y) < std::int64_t(m.y) + m.height && std::int64_t(m.y) < std::int64_t(r.y) + r.height;
}

}  // namespace

// Maps an area picked on a screenshot to desktop coordinates. The shot may have another size than
// the desktop part it shows, hence a scale per axis. The result must lie whole within one monitor;
// two adjacent monitors that cover it together are not enough.
tl::expected<ui::ScreenArea, std::string> desktop_region(const ui::ScreenArea& picked, const platform::ScreenRegion& shown,
                                                         std::uint32_t shot_width, std::uint32_t shot_height,
                                                         const std::vector<platform::ScreenRegion>& monitors) {
  if (shot_width == 0 || shot_height == 0 || shown.width <= 0 || shown.height <= 0 || monitors.empty())
    return tl::unexpected(std::string(kRegionNoScreen));
  const double sx = double(shown.width) / shot_width, sy = double(shown.height) / shot_height;
  // std::lround rounds halves away from zero.
  const auto at = [](int corner, int v, double s) { return static_cast<int>(corner + std::lround(v * s)); };
  ui::ScreenArea r;
  r.x = at(shown.x, picked.x, sx);
  r.y = at(shown.y, picked.y, sy);
  // The far corner is rounded and the near one subtracted, so areas that meet in the shot still
  // meet on the desktop. At scale 1.5, x 1 and width 1 give corners 2 and 3, so width 1; rounding
  // the width itself would give 2.
  r.width = at(shown.x, picked.x + picked.width, sx) - r.x;
  r.height = at(shown.y, picked.y + picked.height, sy) - r.y;
  // A tiny pick can round away: at scale 0.5, x 1 and width 1 put both corners at 1.
  if (r.width <= 0 || r.height <= 0) return tl::unexpected(std::string(kRegionOffScreen));
  bool touches = false;
  for (const auto& m : monitors) {
    if (inside(m, r)) return r;
    touches = touches || overlaps(m, r);
  }
  return tl::unexpected(std::string(touches ? kRegionAcrossEdge : kRegionOffScreen));
}

void App::start_screen_worker(uictx::Context& ctx, const ui::ScreenBroadcastRequest& r) {
  broadcast.stop();  // joins every running worker and sound source first
  video::ScreenDeps deps = seams.screen_deps;
  // Set on the local copy, so the seam itself stays empty and a repaint supplied there wins.
  if (!deps.repaint) deps.repaint = [rp = ctx.shared().repaint] { rp->request_repaint(uictx::kMainViewport); };
  broadcast.screen_worker = std::make_unique<ScreenCaptureWorker>(
      video::spawn_screen_worker(core_.video_tx, broadcast.video_send_state, screen_target(r), std::move(deps)));
}

void App::start_app_sound(std::uint64_t window) {
  if (!seams.spawn_apploop && net_) {
    seams.spawn_apploop = [q = net_->broadcast_audio](std::uint32_t pid) {
      return apploop::spawn(pid, q, audio::system_audio_host());
    };
  }
  // The option as the picker leaves it, so a broadcast resumed after a
  // reconnect carries the sound as well.
  std::shared_ptr<apploop::StopFlag> next;
  // With the option off, no window or no owning process, `next` stays null, and the code below
  // still ends the previous sound. The window lookup is created on first need and kept.
  if (main_window.media.broadcast_app_sound && window != 0 && seams.spawn_apploop) {
    if (!seams.window_lookup) seams.window_lookup = std::make_unique<platform::X11WindowLookup>();
    if (const std::uint32_t pid = seams.window_lookup->window_pid(window); pid != 0) next = seams.spawn_apploop(pid);
  }
  if (broadcast.apploop_stop) broadcast.apploop_stop->store(true);  // the previous program's sound ends
  broadcast.apploop_stop = std::move(next);
}

}  // namespace app
