#include "app/channel_flag.h"

#include "app/app.h"

#include <chrono>

namespace app {

void set_open_channel_flag(App& app, std::uint32_t id, bool flag) {
  // A miss moves no revision, so it rebuilds no snapshot.
  (void)app.shared_state()->change_when([&](state::State& st) { return st.set_open_channel_flag(id, flag); });
  app.send(net::cmd::SetChannelProxyFlag{id, flag});
}

void App::request_channel_pin(std::uint32_t channel) {
  main_window.dialogs.pin_window_channel = channel;
  main_window.dialogs.pin_requested_at = std::chrono::steady_clock::now();
  send(net::cmd::RequestChannelPin{channel, false});
}

}  // namespace app
