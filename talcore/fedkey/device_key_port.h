#pragma once
// The device key as the network side sees it (net::DeviceKey): the token
// login and the key-binding check hold one of these. Asio header.

#include <memory>

#include "net/ports/device_key.h"

namespace fedkey {

// Backed by the process-wide device key of fedkey.h; any number of them
// share it.
std::shared_ptr<net::DeviceKey> device_key_port();

}  // namespace fedkey
