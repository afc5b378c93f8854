#pragma once
// Deferred viewports: separate OS windows (overlay tiles, the board) that
// stay open while the main window's frame keeps showing them. The body is
// held shared by the host and called on the GUI thread whenever that window
// draws; it is released when a main frame no longer shows the viewport.
// Without a host of separate windows (headless, tests), the viewport is
// drawn as a window inside the current frame instead, body included.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "uictx/context.h"

namespace uictx {

struct ViewportDesc {
  std::string title;
  Vec2 inner_size{400, 300};
  Vec2 min_inner_size{0, 0};
  // Where the window's top-left corner goes on the desktop, set before it is
  // first shown; none: where the window manager puts it. Later changes go
  // through viewport_cmd::OuterPosition.
  std::optional<Vec2> outer_position;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool decorated = true;
  bool resizable = true;  // the window's edges can be dragged
  // Whether the window takes the input focus when it appears; an overlay
  // over a game must not.
  bool takes_focus = true;
};

using ViewportBody = std::shared_ptr<const std::function<void(Context&)>>;

// Implemented by the window backend and put into SharedUi::viewports.
class ViewportHost {
 public:
  virtual ~ViewportHost() = default;
  // Called during a main-window frame; the window exists from now until the
  // first main frame that does not call it again.
  virtual void show_deferred(ViewportId id, const ViewportDesc& desc, ViewportBody body) = 0;
};

void show_deferred_viewport(Context& c, ViewportId id, const ViewportDesc& desc, ViewportBody body);

}  // namespace uictx
