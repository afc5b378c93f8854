/*
 * Assembles the network core's options in one pass and starts it: the directory tasks and session
 * runner go into a shared implementation object, which then moves into the options given to
 * net::start_network.
 */
#include "app/core_start.h"

#include "audio/audio_engine.h"
#include "fedkey/device_key_port.h"
#include "net/network.h"
#include "net/network_options.h"
#include "net/session/session.h"
#include "servers/directory_tasks.h"
#include "servers/update_download.h"
#include "updater/updater.h"

namespace app {

std::unique_ptr<net::NetHandle> start_core(state::RepaintHook repaint, state::StateHandle state, const state::Settings& settings,
                                           CoreStartOptions options) {
  auto impl = std::make_shared<net::NetOptionsImpl>();
  impl->tasks = servers::directory_tasks();
  // Must follow the whole-struct assignment above, which would otherwise overwrite this one task.
  impl->tasks.download_update = servers::download_update;
  net::SessionOptions session;
  session.connect = impl->connect;
  session.device_key = fedkey::device_key_port();
  impl->session = net::session_runner(std::move(session));

  net::NetOptions net_options;
  // impl is null after this move, so its tasks and session have to be set before it.
  net_options.impl = std::move(impl);
  if (options.audio_devices) net_options.audio_host = audio::system_audio_host();
  return std::make_unique<net::NetHandle>(
      net::start_network(std::move(repaint), updater::make_installer(), std::move(state), settings, std::move(net_options)));
}

}  // namespace app
