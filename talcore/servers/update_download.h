#pragma once
// The download of a newer build from the service's web site: fetched with
// its size checks, its Ed25519 signature checked against the offer's, and
// only then handed to the installer. Progress and outcome go to the update
// status in State, the steps to the client log ("[update] "). A task on a
// network worker; the installer blocks that worker. Asio header.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "net/commands/update_installer.h"
#include "net/base/state_ops.h"

namespace servers {

// A download of exactly this size is still accepted.
inline constexpr std::uint64_t kMaxUpdateBytes = net::kMaxUpdateBytes;
// Whole transfer: response head and body together.
inline constexpr std::chrono::seconds kUpdateDownloadTimeout{180};

// `declared_size` is the offer's size (0: unknown, no comparison). The
// signature is read from the offer in State once the body is complete.
// The parameters are in the order of net::BackgroundTasks::download_update.
asio::awaitable<void> download_update(net::StateHandle s, net::RepaintHook hook, net::UpdateInstaller installer, std::string url,
                                      std::uint64_t declared_size);

}  // namespace servers
