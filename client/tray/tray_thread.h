#pragma once
// The tray thread "talvorin-tray": it owns the tray icon and its menu
// ("Показать «Ладакс»", a separator, "Выход"; tooltip "Ладакс") and talks to
// the rest of the program only through two flags and the GUI toolkit's
// viewport commands:
// - tray_ready: the icon exists, so closing the window may hide it to the
//   tray (never cleared, not even when the thread ends);
// - quit_requested: the user chose "Выход".
// The event handlers run on the tray thread and only set a flag and queue
// viewport commands, which the toolkit accepts from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "tray_icon.h"

namespace tray {

enum class ViewportCommand : std::uint8_t { Visible, Restore, Focus, Close };
// Sends one viewport command to the main window; thread-safe.
using ViewportSink = std::function<void(ViewportCommand)>;

inline constexpr std::string_view kShowId = "show";
inline constexpr std::string_view kQuitId = "quit";

// "show": visible, restore, focus. "quit": quit_requested first, then close,
// so the per-frame update lets the window close even with close-to-tray on.
void on_menu_event(const ViewportSink& viewport, std::atomic<bool>& quit_requested, std::string_view item_id);
// A primary click does what "show" does; the host shows the menu by itself.
void on_icon_event(const ViewportSink& viewport, platform::TrayIconEvent event);

// The menu of the icon.
std::vector<platform::TrayMenuItem> menu_items();

using TrayFactory = std::function<tl::expected<std::unique_ptr<platform::TrayIcon>, platform::PlatformError>(
    platform::TrayIconDesc, platform::TrayEvents)>;

struct TrayStart {
  std::vector<std::uint8_t> rgba;  // the icon picture, 8 bits per channel
  std::uint32_t width = 0, height = 0;
  ViewportSink viewport;
  std::shared_ptr<std::atomic<bool>> quit_requested;
  std::shared_ptr<std::atomic<bool>> tray_ready;
  TrayFactory make = platform::make_tray_icon;
};

class TrayHandle {
 public:
  ~TrayHandle();  // stop()
  TrayHandle(const TrayHandle&) = delete;
  TrayHandle& operator=(const TrayHandle&) = delete;
  // Asks the thread to end and joins it; returns at once when the thread
  // already ended (no icon could be made). Idempotent.
  void stop();

 private:
  friend std::unique_ptr<TrayHandle> start(TrayStart);
  struct Shared;
  TrayHandle() = default;
  std::thread thread_;
  std::shared_ptr<Shared> shared_;
};

// Spawns the thread and waits up to 1 s for it to run; nothing when it did
// not start in time (then nobody can stop it, and it ends by itself when
// its icon fails).
std::unique_ptr<TrayHandle> start(TrayStart params);

}  // namespace tray
