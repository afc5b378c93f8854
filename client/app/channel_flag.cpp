#include "app/channel_flag.h"

#include "app/app.h"

namespace app {

void set_open_channel_flag(App& app, std::uint32_t id, bool flag) {
  // A miss moves no revision, so it rebuilds no snapshot.
  (void)app.shared_state()->change_when([&](state::State& st) { return st.set_open_channel_flag(id, flag); });
  app.send(net::cmd::SetChannelProxyFlag{id, flag});
}

}  // namespace app
