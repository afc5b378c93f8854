#pragma once
// The local proxy control: at most one listener, started for the channel's
// proxy entry when the user routes through it, re-targeted in place while
// it runs, stopped when the route goes off; and the system proxy settings
// pointed at the listener's script unless the user declined that in this
// run. Driven by the chat header's globe, the channel-proxy window and the
// frame's reconcile. Notices go to the window's status line
// (main_window.dialogs.proxy_form.status). GUI thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/proxy_backend.h"
#include "state/snapshot.h"

namespace app {

class App;

// The running listener and the entry (channel, version) it was last set up
// from: the local proxy key.
struct LocalProxyRun {
  std::unique_ptr<LocalListener> listener;
  std::pair<std::uint32_t, std::uint32_t> key;
};

// Opens the channel-proxy window for the channel with a fresh form (port
// "1080", sharing 1, not editing) and asks the server for its proxy.
void open_channel_proxy_panel(App& app, std::uint32_t channel);

// Starts the listener for the entry, or re-targets the running one in
// place (a refused host stops it instead). The status text it left, none
// when it cleared it.
std::optional<std::string> apply_local_proxy(App& app, const state::ChannelProxyState& entry);

// Stops the listener when one runs and puts back the system proxy this App
// pointed at it.
void stop_local_proxy(App& app);

// Whether a listener runs, and its port.
std::optional<std::uint16_t> local_proxy_port(const App& app);
// The running listener's key, none without one.
std::optional<std::pair<std::uint32_t, std::uint32_t>> local_proxy_key(const App& app);
// The running listener (its counters for the window), null without one.
const LocalListener* local_listener(const App& app);

// The route switch of the globe and of the proxy window: with a channel,
// its flag in State and SetChannelProxyFlag; then on applies the snapshot's
// entry only when it is that channel's (a room counts as its parent), off
// stops the listener. With `notice_now`, a status left by an "on" is also
// the application's notice for 25 s after it (the globe's way).
void set_proxy_route(App& app, const state::StateSnapshot& snapshot, std::optional<std::uint32_t> channel, bool on,
                     std::optional<double> notice_now = std::nullopt);

// The window's "point the system proxy here" switch.
void set_system_proxy_wanted(App& app, bool on);

// Once per frame, before the screens: while a listener runs, follow the
// snapshot's entry (apply again on a new channel or version; stop once
// connected without a routed entry; while connecting it is left running).
void reconcile_local_proxy(App& app, const state::StateSnapshot& snapshot);

// The App's teardown: the system proxy put back, any armed crash copy
// restored, the listener stopped.
void drop_system_proxy(App& app);

// The system proxy settings kept in memory for this App alone (read,
// pointed, restored; the window's cached read too): a picture or a
// benchmark that routes through a real listener never changes the
// settings of the machine it runs on. `desktop` is what the section says of
// them.
void keep_system_proxy_in_memory(App& app, bool desktop = true);

}  // namespace app
