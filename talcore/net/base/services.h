#pragma once
// What the network thread shares with its loop, its sessions and the
// background launchers: the worker, media and parked executors, the clocks,
// the log sink, the bodies of the background tasks and the single-flight
// guard of update installs. Asio header: network code only.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "net/base/runtime_names.h"
#include "net/commands/net_command.h"
#include "net/base/state_ops.h"

namespace net {

// The bodies of the background tasks: the server directory, LAN discovery
// and the web-site update. Their module provides them; an empty one means
// "not available in this build" and its launcher does nothing.
struct BackgroundTasks {
  using StateTask = std::function<asio::awaitable<void>(StateHandle, RepaintHook)>;
  StateTask scan_lan;
  StateTask fetch_server_list;
  StateTask fetch_version_info;
  std::function<asio::awaitable<void>(StateHandle, RepaintHook, UpdateInstaller, std::string url, std::uint64_t size)> download_update;
};

enum class ToggleTarget : unsigned char { Microphone, Playback };

struct NetServices {
  asio::any_io_executor workers;
  // The media receive context (Runtime::media): the receive task and its
  // reading copy of the voice socket. Empty (tests on one io_context): the
  // workers.
  asio::any_io_executor media;
  // The context no thread runs (Runtime::parked): the session's voice
  // socket, which it only sends on without waiting. Empty: the media one.
  asio::any_io_executor parked;
  Clocks clocks = Clocks::system();
  std::function<void(std::string_view)> log;  // the client log
  BackgroundTasks tasks;
  // Mute/deafen toggle with its tone; provided by the tone module.
  std::function<void(ToggleTarget)> toggle_mute_or_deafen;
  // Set while a web-site update download or install runs.
  std::shared_ptr<std::atomic<bool>> install_busy = std::make_shared<std::atomic<bool>>(false);

  void write_log(std::string_view line) const {
    if (log) log(line);
  }
};

// The launchers: one detached task each on the workers, handed new
// references to the shared values; nobody waits for it.
void spawn_lan_discovery(const NetServices& sv, StateHandle s, RepaintHook hook);
void spawn_server_list_fetch(const NetServices& sv, StateHandle s, RepaintHook hook);
void spawn_version_check(const NetServices& sv, StateHandle s, RepaintHook hook);
// Single flight: false (and nothing started) while an install runs.
bool spawn_site_update(const NetServices& sv, StateHandle s, RepaintHook hook, UpdateInstaller installer, std::string url,
                       std::uint64_t size);

// The InstallUpdate command while no session runs: the stored web-site
// offer, if any, through spawn_site_update; a second install while one runs
// is logged and dropped.
void serve_install_update(const NetServices& sv, const StateHandle& s, const RepaintHook& hook, const UpdateInstaller& installer);

}  // namespace net
