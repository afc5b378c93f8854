// App::create: the application object and, with it, the start of the rest
// of the system, in a fixed order (see app.h).

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "app/app.h"
#include "app/core_start.h"
#include "hotkey/hook_thread.h"
#include "imgui.h"
#include "net/network.h"
#include "servers/servers.h"
#include "theme/theme.h"
#include "uiprefs/uiprefs.h"
#include "video/vcodec.h"

namespace app {

float startup_zoom(float ui_scale) {
  if (!(ui_scale >= 0.8f)) return 0.8f;  // NaN too
  return std::min(ui_scale, 1.5f);
}

namespace {

// The hook's own copy of the command sender, posting without waiting.
hotkey::CommandSender hook_sender(net::Sender<net::NetCommand> tx) {
  return [tx = std::move(tx)](const hotkey::HookCommand& c) { (void)tx.send(c); };
}

}  // namespace

std::unique_ptr<App> App::create(uictx::Context& ctx, AppStart start) {
  // Settings; defaults when the file is missing or broken.
  state::Settings settings = state::Settings::load();
  // Channel preferences with their one-time migration (which may save).
  auto normalize = [](std::string_view a) { return servers::normalize_addr(a); };
  chanprefs::ChannelPrefs prefs = chanprefs::ChannelPrefs::load(settings, normalize);
  // 3-4. The look with the stored accent (an index above 7 keeps the
  // current one), then the zoom.
  const std::uint8_t accent = settings.accent_idx;
  theme::install(ctx, accent);
  const float zoom = startup_zoom(settings.ui_scale);
  uictx::set_zoom_factor(ctx, zoom);
  // 5-6. The shared state and the hook the core calls after each change.
  state::StateHandle st = state::make_shared_state();
  state::RepaintHook hook = repaint_hook(st, ctx.shared().repaint);
  // The core: voice engine, then the network thread.
  std::unique_ptr<net::NetHandle> handle =
      start.start_core ? start.start_core(hook, st, settings) : start_core(hook, st, settings);
  if (!handle) throw std::logic_error("ядро не запущено");
  // The codec probes, warmed up off the GUI thread.
  std::thread(video::vcodec::warm_up).detach();
  // 8. The received-video queue belongs to the decode thread.
  if (!handle->video_frames_rx.source()) throw std::logic_error("приёмник видео ещё не разобран");
  video::vdec::Deps video_deps;
  video_deps.repaint_root = [r = ctx.shared().repaint] { r->request_repaint(r->current()); };
  video_deps.repaint_tile = [r = ctx.shared().repaint](std::uint64_t sender) { r->request_repaint(uictx::overlay_tile_viewport(sender)); };
  video_deps.state = st;
  video::vdec::Tables video_tables = video::vdec::spawn(std::move(handle->video_frames_rx), std::move(video_deps));
  // 10-11. Keyboard hook, once per process; its settings on every build.
  hotkey::HotkeyConfig* hk = start.hotkey_config ? start.hotkey_config : &hotkey::config();
  hotkey::start_up(*hk, hook_sender(handle->cmd_tx), handle->ptt_key_held, settings,
                   start.spawn_hotkey_thread ? start.spawn_hotkey_thread : std::function<void()>(hotkey::spawn));

  auto app = std::make_unique<App>(core_link(*handle), std::move(settings));
  app->net_ = std::move(handle);
  if (app->net_) fill_sound_seams(app->seams, *app->net_);
  app->keys.use_hook(hk);
  app->broadcast.video_tables = std::move(video_tables);
  // The first commands, in this order.
  app->send(net::cmd::DiscoverLan{});
  app->send(net::cmd::RefreshServers{});
  app->send(net::cmd::CheckUpdate{});
  // 13-17.
  app->chanprefs = std::move(prefs);
  app->applied_accent = accent;
  app->theme_accent = uiprefs::load();
  if (auto invite = deeplink::invite_from_args(start.args)) app->session.receive_invite(std::move(*invite));
  app->quit_requested = std::move(start.quit_requested);
  app->tray_ready = std::move(start.tray_ready);
  // A tile's double-click: the main window shown, restored and focused,
  // carried out by its next frame.
  app->overlay.set_raise_main_window([main = &ctx] {
    main->send_viewport_command(uictx::viewport_cmd::Visible{true});
    main->send_viewport_command(uictx::viewport_cmd::Focus{});
    main->repaint().request_repaint(main->viewport());
  });
  return app;
}

}  // namespace app
