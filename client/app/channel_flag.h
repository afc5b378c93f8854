#pragma once
// The channel-proxy switch of the open channel, written straight into the
// shared State so the next frame shows it, and sent to the core in the same
// frame. GUI thread (the chat header's globe and the proxy window).

#include <cstdint>

namespace app {

class App;

// One State lock: a room id counts as its parent channel; when that is the
// open channel its flag is set and the revision moves by one, otherwise
// nothing in State changes. Then SetChannelProxyFlag with the id as given.
void set_open_channel_flag(App& app, std::uint32_t id, bool flag);

}  // namespace app
