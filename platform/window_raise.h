#pragma once
// Finding and raising a running program's top-level window by its title, in
// place of FindWindowW + ShowWindow(SW_RESTORE) + SetForegroundWindow. On
// X11: the window manager's client list (_NET_CLIENT_LIST), else the root's
// children, matched on _NET_WM_NAME (UTF-8) or WM_NAME; the match is mapped
// again when it was iconified and then activated through the EWMH request
// _NET_ACTIVE_WINDOW (source indication 2, as a pager or task bar asks),
// with a plain raise for servers without a window manager.

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The X11 window id of the first top-level window titled exactly `title` on
// the display of $DISPLAY; nothing when there is no display or no match.
std::optional<std::uint64_t> find_window_by_title(std::string_view title);

// Restores and activates the window; false when it no longer exists.
bool raise_window(std::uint64_t window);

}  // namespace platform
