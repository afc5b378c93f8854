#include "session_tap.h"

#include <memory>

#include "net/network_options.h"
#include "net/session/session.h"

namespace talcli {
namespace {

struct Tap {
  net::SessionRunner inner;
  std::function<void(const std::string&)> on_lost;
};

// The runner is shared with the coroutine, so it outlives the session even
// if the options that carried it are gone first.
asio::awaitable<net::SessionEnd> tapped_session(std::shared_ptr<const Tap> tap, net::SessionArgs& args) {
  net::SessionEnd end = co_await tap->inner(args);
  if (end.kind == net::SessionEnd::Kind::Lost) tap->on_lost(end.reason);
  co_return end;
}

}  // namespace

net::NetOptions reporting_lost_sessions(std::function<void(const std::string& reason)> on_lost) {
  auto impl = std::make_shared<net::NetOptionsImpl>();
  // The session the core runs when no runner is given: run_session with the
  // build's connect options and hooks.
  net::SessionOptions session_options;
  session_options.connect = impl->connect;
  auto tap = std::make_shared<const Tap>(Tap{net::session_runner(std::move(session_options)), std::move(on_lost)});
  impl->session = [tap](net::SessionArgs& args) { return tapped_session(tap, args); };
  net::NetOptions options;
  options.impl = std::move(impl);
  return options;
}

}  // namespace talcli
