#pragma once
// The tray icon with its menu, in place of the Windows notification area: on
// Linux a StatusNotifierItem with a com.canonical.dbusmenu menu on the
// session bus, shown by whatever tray host the desktop runs. Without a bus
// or a registered tray host there is no icon (make_tray_icon fails).
//
// Thread contract: make_tray_icon and run() belong to the tray thread (the
// bus connection is used on it alone); the event callbacks run there, from
// inside run(); stop() may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform_error.h"

namespace platform {

struct TrayMenuItem {
  std::string id;     // reported by on_menu; empty for a separator
  std::string label;  // empty for a separator
  bool separator() const { return id.empty() && label.empty(); }
};

struct TrayIconDesc {
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, row by row
  std::uint32_t width = 0, height = 0;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
};

enum class TrayIconEvent : std::uint8_t {
  Activate,           // primary click (the left button, on release)
  SecondaryActivate,  // middle click
  ContextMenu,        // the host asks for the menu; it shows it by itself
  Scroll,
};

struct TrayEvents {
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(TrayIconEvent)> on_icon;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;  // removes the icon
  virtual void run() = 0;         // serves the host until stop()
  virtual void stop() = 0;
};

tl::expected<std::unique_ptr<TrayIcon>, PlatformError> make_tray_icon(TrayIconDesc desc, TrayEvents events);

}  // namespace platform
