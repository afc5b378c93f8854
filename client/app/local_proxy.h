#pragma once
// The local proxy as the chat header's globe and the channel menu drive it:
// at most one listener, started for the current channel's proxy entry and
// stopped when the user switches the route off. The least form the globe
// needs; the channel-proxy window grows it (form, system proxy). GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "state/snapshot.h"

namespace app {

class App;

// The running listener and the entry (channel, version) it was set up from.
struct LocalProxyRun;

// Opens the channel-proxy window for the channel and asks the server for
// the channel's proxy.
void open_channel_proxy_panel(App& app, std::uint32_t channel);

// Starts the listener for the entry, or re-targets the running one in
// place. The failure text for the user, none on success.
std::optional<std::string> apply_local_proxy(App& app, const state::ChannelProxyState& entry);

// Stops the listener when one runs.
void stop_local_proxy(App& app);

// Whether a listener runs, and its port.
std::optional<std::uint16_t> local_proxy_port(const App& app);

// The route switch of the globe (and later of the proxy window): with a
// channel, its flag in State and SetChannelProxyFlag; then on starts the
// listener for the snapshot's entry (when there is one), off stops it. A
// failure to start becomes the window's notice for 25 s after `now`.
void set_proxy_route(App& app, const state::StateSnapshot& snapshot, std::optional<std::uint32_t> channel, bool on,
                     double now);

// Once per frame: while a listener runs, follow the snapshot's entry (apply
// again on a new channel or version; stop once connected without a routed
// entry; while connecting the listener is left running).
void reconcile_local_proxy(App& app, const state::StateSnapshot& snapshot);

}  // namespace app
