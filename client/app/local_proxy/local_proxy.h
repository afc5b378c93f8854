#pragma once
// The local proxy control, the application object's part that owns the
// listener: at most one, started for the channel's proxy entry when the
// user routes through it, re-targeted in place while it runs, stopped when
// the route goes off; and the system proxy settings pointed at the
// listener's script unless the user declined that in this run. Driven by
// the chat header's globe, the channel-proxy window and the frame's
// reconcile. What a call leaves for the window's status line comes back as
// a value; App writes it into the window's form. GUI thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/core_link.h"
#include "app/proxy_backend.h"
#include "state/shared/snapshot.h"
#include "sysproxy/proxy_snapshot.h"
#include "ui/proxy/local_proxy_section.h"

namespace app {

struct Seams;

class LocalProxy {
 public:
  // The key of a listener: the entry (channel, version) it was set up from.
  using Key = std::pair<std::uint32_t, std::uint32_t>;
  // What a start or re-target left: the status line's text (none: cleared)
  // and whether the link cards that failed are fetched again (a listener
  // now runs the route).
  struct Applied {
    std::optional<std::string> status;
    bool retry_cards = false;
  };

  // The listener and the system proxy go through seams.proxy, the "[proxy]"
  // lines through seams.proxy_log (both read at each call, so a test may
  // replace them after the part is built).
  LocalProxy(CoreLink core, Seams& seams);
  LocalProxy(const LocalProxy&) = delete;
  LocalProxy& operator=(const LocalProxy&) = delete;
  ~LocalProxy();

  // Starts the listener for the entry, or re-targets the running one in
  // place (a refused host stops it instead).
  Applied apply(const state::ChannelProxyState& entry);
  // Stops the listener when one runs and puts back the system proxy this
  // part pointed at it.
  void stop();

  // The route switch of the globe and of the proxy window: with a channel,
  // its flag in State and SetChannelProxyFlag; then on applies the
  // snapshot's entry only when it is that channel's (a room counts as its
  // parent), off stops the listener. What apply left, when it ran.
  std::optional<Applied> set_route(const state::StateSnapshot& snapshot, std::optional<std::uint32_t> channel, bool on);
  // The window's "point the system proxy here" switch; the refusal for the
  // status line when pointing failed.
  std::optional<std::string> set_system_proxy_wanted(bool on);
  // Once per frame, before the screens: while a listener runs, follow the
  // snapshot's entry (apply again on a new channel or version; stop once
  // connected without a routed entry; while connecting it is left running).
  std::optional<Applied> reconcile(const state::StateSnapshot& snapshot);
  // The App's teardown: the system proxy put back, any armed crash copy
  // restored, the listener stopped.
  void drop_system_proxy();

  // The channel-proxy switch of the open channel, in one State lock: a room
  // id counts as its parent channel; when that is the open channel its flag
  // is set and the revision moves by one, otherwise nothing in State
  // changes. Then SetChannelProxyFlag with the id as given.
  void set_open_channel_flag(std::uint32_t id, bool flag);

  // Whether a listener runs and its port (the chat's link cards go through it).
  std::optional<std::uint16_t> port() const;
  std::optional<Key> key() const;
  // The running listener (its counters for the window), null without one.
  const LocalListener* listener() const { return listener_.get(); }
  // The system proxy settings as they were before this part pointed them at
  // the listener's script; whether they point there because of it; whether
  // the user switched that off in this run (it lasts until exit).
  const sysproxy::ProxySnapshot& system_proxy_snapshot() const { return sysproxy_snapshot_; }
  bool system_proxy_applied() const { return sysproxy_applied_; }
  bool system_proxy_declined() const { return sysproxy_declined_; }
  // What the channel-proxy window's local proxy section shows: the port and
  // counters of a running listener, and only then the system proxy settings
  // and the client log's last refusal (two cached reads); whether the
  // system proxy points here; whether this desktop has such settings.
  void section_inputs(ui::LocalProxyInputs& in);

 private:
  void log_line(const std::string& line) const;

  CoreLink core_;
  Seams& seams_;
  std::unique_ptr<LocalListener> listener_;
  Key key_{};
  sysproxy::ProxySnapshot sysproxy_snapshot_;
  bool sysproxy_applied_ = false;
  bool sysproxy_declined_ = false;
  // The window's two cached reads: the system proxy settings (through
  // seams.proxy, read at each call) and the client log's tail.
  ui::ProxyDiagCaches diag_;
};

}  // namespace app
