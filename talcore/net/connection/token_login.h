#pragma once
// Silent account login: proving possession of the account token with the
// device key instead of handing the token over. One task per FedChallenge;
// it puts at most one message on the session's internal channel and writes
// at most one log line. Asio header: network code only.
//
// Which proof goes where:
//   bound (or bound now) + handshake hash          -> AuthTokenProofV2 (tied to this connection)
//   bound + no hash + own server                   -> AuthTokenProof (nonce only)
//   bound + no hash + other server                 -> nothing, logged: a bare nonce signature
//                                                     could be replayed on the own servers
//   binding fails + own server                     -> AuthToken (raw token), logged
//   binding fails + other server                   -> nothing, logged
// Towards other servers the caller passes the handshake hash always (every
// connection has one; see proof_hash_for), so a server that withholds
// UdpSecret cannot get the weaker proof.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "messages/control_msg.h"
#include "net/base/runtime_names.h"
#include "net/connection/key_binding_gate.h"
#include "net/ports/device_key.h"
#include "net/base/services.h"

namespace net {

using HandshakeHash = std::array<std::uint8_t, 32>;

// The hash to prove against: own servers get it after UdpSecret (as they
// expect), every other server always.
std::optional<HandshakeHash> proof_hash_for(std::string_view address, bool udp_secret_seen, const HandshakeHash& hash);

asio::awaitable<void> token_login_task(std::string token, std::string nonce, Sender<messages::ControlMsg> internal, bool own_host,
                                       std::optional<HandshakeHash> hash, std::shared_ptr<DeviceKey> key,
                                       std::function<void(std::string_view)> log);

// Starts token_login_task detached on the workers.
void spawn_token_login(const NetServices& sv, std::string_view address, std::string_view token, std::string_view nonce,
                       const Sender<messages::ControlMsg>& internal, std::optional<HandshakeHash> hash, std::shared_ptr<DeviceKey> key);

// After AuthResult ok with a token: binds the device key, logs a failure.
asio::awaitable<void> check_key_binding_task(std::string token, std::shared_ptr<DeviceKey> key, std::function<void(std::string_view)> log);

// The binding task of a KeyBindingGate (started when offer() says so): in
// turn, each after the gate's spacing, check_key_binding_task for the token
// the gate hands out, until it hands out none.
asio::awaitable<void> key_binding_run(std::shared_ptr<KeyBindingGate> gate, std::shared_ptr<DeviceKey> key,
                                      std::function<void(std::string_view)> log);

}  // namespace net
