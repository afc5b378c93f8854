#pragma once
// The control channel's Noise handshake and transport state. The client is
// always the initiator: build it (NN or NK), write message 1, read message 2,
// then into_transport. The responder forms serve the test server.
// A NoiseHandshake or NoiseSession belongs to one task and is not shared.

#include <tl/expected.hpp>

#include "crypto/crypto_error.h"
#include "crypto/noise_state.h"
#include "crypto/secret.h"

namespace crypto {

// Every handshake message we write and every payload we read fits here.
inline constexpr std::size_t HANDSHAKE_BUFFER = 1'024;

class NoiseHandshake {
 public:
  explicit NoiseHandshake(HandshakeState state) : state_(std::move(state)) {}
  HandshakeState& state() { return state_; }
  const HandshakeState& state() const { return state_; }

 private:
  HandshakeState state_;
};

class NoiseSession {
 public:
  NoiseSession(CipherState send, CipherState receive, bool initiator, const Bytes32& handshake_hash)
      : send_(std::move(send)), receive_(std::move(receive)), initiator_(initiator), handshake_hash_(handshake_hash) {}

  CipherState& send() { return send_; }
  CipherState& receive() { return receive_; }
  bool initiator() const { return initiator_; }
  // The final handshake hash h, which the login proof binds.
  const Bytes32& handshake_hash() const { return handshake_hash_; }

 private:
  CipherState send_;
  CipherState receive_;
  bool initiator_;
  Bytes32 handshake_hash_;
};

tl::expected<NoiseHandshake, CryptoError> initiator_nn();
tl::expected<NoiseHandshake, CryptoError> initiator_nk(const Bytes32& responder_key);
tl::expected<NoiseHandshake, CryptoError> responder_nn();
tl::expected<NoiseHandshake, CryptoError> responder_nk(const SecretKey& static_private_key);
// Any pattern, role, prologue and fixed ephemeral key (tests).
tl::expected<NoiseHandshake, CryptoError> make_handshake(HandshakeConfig config);

// The next handshake message with an empty payload, written into a
// zero-filled 1,024-byte buffer; the bytes actually written.
tl::expected<Bytes, CryptoError> write_handshake(NoiseHandshake& handshake);
// The peer's handshake message. Its payload is decrypted into a 1,024-byte
// scratch buffer and dropped; a longer payload fails.
tl::expected<void, CryptoError> read_handshake(NoiseHandshake& handshake, ByteView message);
// Keeps the handshake hash, then splits into transport mode.
tl::expected<NoiseSession, CryptoError> into_transport(NoiseHandshake&& handshake);

}  // namespace crypto
