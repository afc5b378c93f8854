#include "startup/startup.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "ui/video/gpuvid.h"
#include "appdata/move_old_files.h"
#include "appdata/private_folder.h"
#include "clientlog/client_log.h"
#include "deeplink/invite_link.h"
#include "deeplink/join_request.h"
#include "deeplink/url_scheme.h"
#include "net/dispatch/dispatch.h"
#include "sign/key_tools.h"
#include "single_instance.h"
#include "startup/build_info.h"
#include "startup/command_line.h"
#include "startup/crash_report.h"
#include "startup/icon.h"
#include "appdata/data_dir.h"
#include "sysproxy/sysproxy.h"
#include "theme/icons.h"
#include "uiwin/window_host.h"
#include "updater/updater.h"
#include "video/hevc.h"
#include "video/screen_worker.h"
#include "uictx/item_registry.h"
#include <cstdlib>
#include "window_raise.h"

#include "clientlog/tags.h"

namespace startup {

namespace {

bool has(std::span<const std::string> args, std::string_view s) { return std::find(args.begin(), args.end(), s) != args.end(); }

constexpr auto kGpuLossWait = std::chrono::milliseconds(1500);
constexpr const char* kSoftwareRasterThreads = "0";

// Tray menu actions on the main window, from the tray thread: queued for
// the window and a frame asked for, which carries them out.
tray::ViewportSink main_window_sink(uictx::Context& main) {
  return [&main](tray::ViewportCommand c) {
    switch (c) {
      case tray::ViewportCommand::Visible: main.send_viewport_command(uictx::viewport_cmd::Visible{true}); break;
      case tray::ViewportCommand::Restore:
      case tray::ViewportCommand::Focus: main.send_viewport_command(uictx::viewport_cmd::Focus{}); break;
      case tray::ViewportCommand::Close: main.send_viewport_command(uictx::viewport_cmd::Close{}); break;
    }
    main.repaint().request_repaint(main.viewport());
  };
}

// The window creator: the tray (when the icon decodes), then the App.
std::unique_ptr<app::App> create_app(uictx::Context& main, StartShared& shared, const std::optional<IconPixels>& icon,
                                     std::span<const std::string> args) {
  if (icon) {
    IconPixels small = scale_icon(*icon, 32);
    tray::TrayStart ts;
    ts.rgba = std::move(small.rgba);
    ts.width = small.width;
    ts.height = small.height;
    ts.viewport = main_window_sink(main);
    ts.quit_requested = shared.quit_requested;
    ts.tray_ready = shared.tray_ready;
    auto handle = tray::start(std::move(ts));
    std::lock_guard lock(shared.tray_lock);
    shared.tray_slot = std::move(handle);
  }
  app::AppStart start;
  start.quit_requested = shared.quit_requested;
  start.tray_ready = shared.tray_ready;
  start.args.assign(args.begin() + (args.empty() ? 0 : 1), args.end());
  return app::App::create(main, std::move(start));
}

}  // namespace

std::optional<int> run_tool_switch(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
                                   std::shared_ptr<platform::ScreenCapture> screen) {
  if (auto code = sign::run_key_tool(args, in, out, err)) return code;
  if (has(args, "--bench-screen")) {
    // Both capture paths of this display timed, into client.log; no window.
    std::error_code ec;
    appdata::create_private_folders(state::state_dir(), ec);
    video::bench_screen({}, std::move(screen));
    return 0;
  }
  if (has(args, "--bench-h265")) {
    // The encoders of this machine at four sizes, the decoder listing and
    // an encode-and-decode round trip, all into client.log; minutes long.
    std::error_code ec;
    appdata::create_private_folders(state::state_dir(), ec);
    video::hevc::bench_h265();
    return 0;
  }
  return std::nullopt;
}

InstanceSwitches instance_switches(std::span<const std::string> args) {
  return InstanceSwitches{has(args, "--updated"), has(args, "--multi"), has(args, kAfterGpuLoss)};
}

void bring_running_to_front() {
  auto w = platform::find_window_by_title(kWindowTitle);
  if (!w) w = platform::find_window_by_title(kAppName);
  if (w) platform::raise_window(*w);
}

void hand_over_to_running(std::span<const std::string> args) {
  const auto rest = args.empty() ? args : args.subspan(1);
  if (auto link = deeplink::deep_link_argument(rest)) deeplink::write_join_request(*link);
  bring_running_to_front();
}

int run(int argc, char** argv) {
  // 1. Crash handlers before anything else.
  install_crash_handlers();
  // 2-6. The one-shot tools end here, before any instance test or banner.
  const std::vector<std::string> args(argv, argv + argc);
  // --help, --version and an unknown switch answer without a display.
  if (auto code = answer_command_line(args, std::cout, std::cerr)) return *code;
  if (auto code = run_tool_switch(args, std::cin, std::cout, std::cerr)) return *code;
  // 7.
  const InstanceSwitches sw = instance_switches(args);
  if (sw.after_gpu_loss) std::this_thread::sleep_for(kGpuLossWait);
  // 8-9. One copy per user session.
  const auto lock = platform::acquire_single_instance(platform::single_instance_dir(state::data_dir()), platform::kSingleInstanceName);
  const bool primary = sw.updated || sw.multi || lock != platform::InstanceLock::HeldElsewhere;
  if (!primary) {
    hand_over_to_running(args);
    return 0;
  }
  // Before the first thread starts (setenv is not safe beside a getenv):
  // Mesa's software rasteriser, where no GPU driver is at hand (virtual
  // machines, remote sessions), wakes a thread per core for every frame,
  // even for a partial redraw of a few pixels, and an idle window then pays
  // more in wake-ups than in drawing. The interface's frames are small, so
  // it rasterises on the drawing thread. A value the user set stays; GPU
  // drivers read no such variable.
  setenv("LP_NUM_THREADS", kSoftwareRasterThreads, /*overwrite=*/0);
  // 10. Background registration of the URL scheme; leftovers of earlier runs.
  deeplink::register_url_protocol_async();
  updater::cleanup_old_exe();
  sysproxy::cleanup_dead_proxy_at_start();
  // 11. The files of the old single folder move to their XDG folders before
  // anything reads or writes them; then the log's folder (the log does not
  // make it; on a first run nothing else has yet).
  const appdata::MoveReport moved = appdata::move_old_files(appdata::old_places());
  {
    std::error_code ec;
    appdata::create_private_folders(state::data_dir(), ec);
    appdata::create_private_folders(state::state_dir(), ec);
  }
  clientlog::append_line(fmt::format(fmt::runtime(kStartLine), BUILD_NUMBER));
  if (moved.moved + moved.kept_aside > 0)
    clientlog::append_line(fmt::format(clientlog::tagged<clientlog::tags::kStart, "из прежней папки перенесено файлов: {} (из них рядом с более новыми, как .old: {})">(),
                                       moved.moved + moved.kept_aside, moved.kept_aside));
  for (const std::string& p : moved.problems) clientlog::append_line(clientlog::tagged<clientlog::tags::kStart, "">() + p);
  // 12. The main window's options. (The GPU back-end variable of step 13
  // has no meaning here: the window draws with OpenGL through GLFW, which
  // reads no such variable, so none is set.)
  std::optional<IconPixels> icon = decode_icon(embedded_icon_png());
  uiwin::WindowDesc desc;
  desc.title = std::string(kWindowTitle);
  desc.app_name = std::string(kAppName);
  desc.width = kWindowWidth;
  desc.height = kWindowHeight;
  desc.min_width = kWindowMinWidth;
  desc.min_height = kWindowMinHeight;
  if (icon) {
    desc.icon_rgba = icon->rgba;
    desc.icon_width = static_cast<int>(icon->width);
    desc.icon_height = static_cast<int>(icon->height);
  }
  // 14.
  StartShared shared;
  // 15. The window loop.
  int code = 0;
  {
    // Of the icon font, the icons the interface draws.
    uictx::FontOptions fonts;
    for (const auto& i : theme::icon::ALL) fonts.icon_code_points.push_back(i.cp);
    auto host = uiwin::WindowHost::create(desc, fonts);
    desc.icon_rgba = {};  // the window has its icon: its MiB of pixels goes
    if (!host) {
      std::fprintf(stderr, "TALVORIN: окно не открылось: %s\n", host.error().text.c_str());
      code = 1;
    } else {
      uiwin::OsWindow& main = (*host)->main();
      std::unique_ptr<app::App> application = create_app(main.ctx(), shared, icon, args);
      // Received video is painted with the main window's GL context, current in its update.
      application->seams.video_renderer = [] { return gpuvid::make_gl_renderer(); };
      // The typing grace: a text field of ours holding the keyboard keeps the
      // push-to-talk, mute and deafen keys from acting on what is typed.
      uiwin::WindowHost* typing_host = host->get();
      application->seams.text_focus = [typing_host] { return typing_host->main_text_input(); };
      application->seams.other_window_text_focus = [typing_host] { return typing_host->secondary_text_input(); };
      icon.reset();  // the tray made its small copy
      main.ctx().repaint().request_repaint(main.viewport());
      // End-to-end seam: TAL_UI_ITEMS names a file that gets the frame's
      // registered items whenever they change, for scripted clicks.
      const char* items_env = std::getenv("TAL_UI_ITEMS");
      const std::string items_path = items_env ? items_env : "";
      std::string items_written;
      // Cost seam: TAL_UI_COUNTERS names a file that gets, after each pass,
      // the passes built so far (every window) and the main window's frames
      // that reached the screen (scripts/idle-cost reads it twice).
      const char* counters_env = std::getenv("TAL_UI_COUNTERS");
      const std::string counters_path = counters_env ? counters_env : "";
      uiwin::WindowHost& host_ref = **host;
      // The application's cadence between frames: a link a second copy
      // left in join_request is taken within a second even when raising
      // the window brought no event of its own, and the away timer, the
      // update check and the level bar run without building a frame.
      (*host)->set_tick([&](uiwin::OsWindow& w, double now) { return application->tick(w.ctx(), now); });
      // Every window's items (the board's among them, led by its title),
      // once the turn's frames are drawn.
      if (!items_path.empty())
        (*host)->set_after_pass([&] {
          std::string text = host_ref.items_text();
          if (text != items_written && uictx::write_items_file(items_path, text)) items_written = std::move(text);
        });
      (*host)->run(
          [&](uiwin::OsWindow& w) {
            application->update(w.ctx());
            if (!counters_path.empty())
              uictx::write_items_file(counters_path, fmt::format("passes {}\nframes {}\n", host_ref.frames_drawn() + 1,
                                                                 main.frames_rendered()));
          },
          app::clear_color());
      (*host)->set_tick({});
      (*host)->set_after_pass({});
      application.reset();
    }
    // 16. The tray thread is stopped and joined before the window goes.
    std::unique_ptr<tray::TrayHandle> tray_handle;
    {
      std::lock_guard lock_slot(shared.tray_lock);
      tray_handle = std::move(shared.tray_slot);
    }
    if (tray_handle) tray_handle->stop();
  }
  // 17. The network, voice and hook threads are not joined: they end with
  // the process, which ends here without running static destructors under
  // their feet. The chat lines received so far are written first: their
  // history writer runs on the network side's pool and would end with it.
  net::flush_history_writes();
  std::fflush(nullptr);
  std::cout.flush();
  std::_Exit(code);
}

}  // namespace startup
