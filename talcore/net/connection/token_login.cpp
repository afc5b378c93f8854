/*
 * Proves an account login with the device key, and binds that key to account tokens.
 * spawn_token_login copies its arguments into a detached token_login_task, which binds first if
 * needed and then signs; the optional hash, the kind of value proof_hash_for returns, decides
 * which proof is sent. key_binding_run is a separate loop that takes its start times and tokens
 * from the gate and ends when the gate hands out none.
 */
#include "net/connection/token_login.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "crypto/media.h"
#include "net/connection/net_texts.h"
#include "net/connection/own_host.h"
#include "net/base/runtime.h"

namespace net {

namespace {
messages::ByteView bytes_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
}  // namespace

std::optional<HandshakeHash> proof_hash_for(std::string_view address, bool udp_secret_seen, const HandshakeHash& hash) {
  // Nothing is returned only for an own server before UdpSecret, which makes token_login_task sign
  // the bare nonce.
  if (!is_own_host(address) || udp_secret_seen) return hash;
  return std::nullopt;
}

asio::awaitable<void> token_login_task(std::string token, std::string nonce, Sender<messages::ControlMsg> internal, bool own_host,
                                       std::optional<HandshakeHash> hash, std::shared_ptr<DeviceKey> key,
                                       std::function<void(std::string_view)> log) {
  const std::string id = token_id(token);
  if (!key->is_bound(id)) {
    auto bound = co_await key->bind(token);
    if (!bound) {
      if (own_host) {
        log(fmt::format(fmt::runtime(texts::kLogRawTokenFallback), bound.error()));
        internal.send(messages::AuthToken{std::move(token)});
      } else {
        log(fmt::format(fmt::runtime(texts::kLogBindFailedForeign), bound.error()));
      }
      // A failed bind ends the task for either kind of server, so no proof follows from a key not
      // bound to this token.
      co_return;
    }
  }
  if (hash) {
    auto transcript = crypto::login_proof_transcript(*hash, bytes_of(id), bytes_of(nonce));
    internal.send(messages::AuthTokenProofV2{id, key->sign_hex(transcript)});
  } else if (own_host) {
    internal.send(messages::AuthTokenProof{id, key->sign_hex(bytes_of(nonce))});
  } else {
    log(texts::kLogNoHashForeign);
  }
}

void spawn_token_login(const NetServices& sv, std::string_view address, std::string_view token, std::string_view nonce,
                       const Sender<messages::ControlMsg>& internal, std::optional<HandshakeHash> hash, std::shared_ptr<DeviceKey> key) {
  auto log = sv.log;
  // The task may outlive the caller's buffers, so the views become strings and the host check is
  // made now.
  spawn_detached(sv.workers, token_login_task(std::string(token), std::string(nonce), internal, is_own_host(address), hash,
                                              std::move(key), [log](std::string_view l) {
                                                if (log) log(l);
                                              }));
}

asio::awaitable<void> check_key_binding_task(std::string token, std::shared_ptr<DeviceKey> key, std::function<void(std::string_view)> log) {
  auto r = co_await key->bind(std::move(token));
  if (!r) log(fmt::format(fmt::runtime(texts::kLogBindAfterLogin), r.error()));
}

asio::awaitable<void> key_binding_run(std::shared_ptr<KeyBindingGate> gate, std::shared_ptr<DeviceKey> key,
                                      std::function<void(std::string_view)> log) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const auto at = gate->next_start();
    if (at > KeyBindingGate::Clock::now()) {
      timer.expires_at(at);
      // Only the end of the wait matters; a cancelled wait goes on as well,
      // so that the gate is never left with a task that does not run.
      (void)co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
    // The gate gets a fresh clock reading, since `at` may be long past or, after a cancelled wait,
    // still ahead.
    auto token = gate->begin(KeyBindingGate::Clock::now());
    if (!token) co_return;
    // Awaited rather than spawned, so the next start is asked for only after this bind has
    // finished.
    co_await check_key_binding_task(std::move(*token), key, log);
  }
}

}  // namespace net
