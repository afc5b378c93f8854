/*
 * Adapts the process-wide functions of fedkey to the net::DeviceKey interface by plain forwarding.
 * FedDeviceKey has no fields, so its instances are interchangeable, and bind runs with the default
 * limit kBindTimeout.
 */
#include "fedkey/device_key_port.h"

#include "fedkey/fedkey.h"

namespace fedkey {

namespace {

class FedDeviceKey final : public net::DeviceKey {
 public:
  bool is_bound(std::string_view token_id) override { return fedkey::is_bound(token_id); }
  asio::awaitable<tl::expected<void, std::string>> bind(std::string token) override { return bind_device_key(std::move(token)); }
  std::string sign_hex(messages::ByteView bytes) override { return sign_with_device_key(bytes); }
  std::string public_key_hex() override { return device_public_key_hex(); }
};

}  // namespace

std::shared_ptr<net::DeviceKey> device_key_port() { return std::make_shared<FedDeviceKey>(); }

}  // namespace fedkey
