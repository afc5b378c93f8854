#pragma once
// The core as the program starts it: net::start_network with this build's
// own parts wired in: the session's sound devices (audio::system_audio_host),
// the server directory's background tasks with the web-site update download
// (servers::download_update), the device key for token logins
// (fedkey::device_key_port) and the update installer
// (updater::make_installer).

#include <memory>

#include "state/settings/settings.h"
#include "state/shared/state_cell.h"

namespace net {
struct NetHandle;
}

namespace app {

struct CoreStartOptions {
  bool audio_devices = true;  // false: the voice engine runs without devices
};

std::unique_ptr<net::NetHandle> start_core(state::RepaintHook repaint, state::StateHandle state, const state::Settings& settings,
                                           CoreStartOptions options = {});

}  // namespace app
