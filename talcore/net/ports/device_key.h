#pragma once
// The device key as the session and its tasks use it: the bound list,
// binding through the identity provider, and Ed25519 signing. The build's
// implementation is fedkey::device_key_port() (fedkey/device_key_port.h);
// tests substitute their own. Thread-safe. Asio header.

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "messages/wire.h"

namespace net {

class DeviceKey {
 public:
  virtual ~DeviceKey() = default;
  // The token id is in the bound list.
  virtual bool is_bound(std::string_view token_id) = 0;
  // Binds the device key to the account of `token` (no-op when bound);
  // the error text of the identity provider on failure.
  virtual asio::awaitable<tl::expected<void, std::string>> bind(std::string token) = 0;
  // 64-byte Ed25519 signature, 128 lower-case hex digits.
  virtual std::string sign_hex(messages::ByteView bytes) = 0;
  // The public key, 64 lower-case hex digits (what a bound site login shows
  // the server).
  virtual std::string public_key_hex() = 0;
};

// Lower-case hex SHA-256 of the token's bytes: what servers see instead
// (fedkey::token_hash is the same function).
std::string token_id(std::string_view token);

}  // namespace net
