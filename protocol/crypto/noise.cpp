/*
 * Builds Noise NN and NK handshakes for either role, passes their messages and turns a completed
 * one into a transport session. The four builders fill a HandshakeConfig and meet in
 * make_handshake, where HandshakeState::create checks that the pattern has its static key.
 * Messages then alternate between write_handshake and read_handshake until into_transport can
 * split the state.
 */
#include "crypto/noise.h"

#include <openssl/crypto.h>

#include "crypto/crypto_texts.h"

namespace crypto {

tl::expected<NoiseHandshake, CryptoError> make_handshake(HandshakeConfig config) {
  auto state = HandshakeState::create(std::move(config));
  if (!state) return tl::unexpected(state.error());
  return NoiseHandshake(std::move(*state));
}

namespace {
HandshakeConfig config(NoisePattern pattern, NoiseRole role) {
  HandshakeConfig c;
  c.pattern = pattern;
  c.role = role;
  return c;
}
}  // namespace

tl::expected<NoiseHandshake, CryptoError> initiator_nn() {
  return make_handshake(config(NoisePattern::NN, NoiseRole::Initiator));
}

tl::expected<NoiseHandshake, CryptoError> initiator_nk(const Bytes32& responder_key) {
  HandshakeConfig c = config(NoisePattern::NK, NoiseRole::Initiator);
  c.remote_static = responder_key;
  return make_handshake(std::move(c));
}

tl::expected<NoiseHandshake, CryptoError> responder_nn() {
  return make_handshake(config(NoisePattern::NN, NoiseRole::Responder));
}

// Only the private key is needed: create derives the public half that NK hashes before the first
// message.
tl::expected<NoiseHandshake, CryptoError> responder_nk(const SecretKey& static_private_key) {
  HandshakeConfig c = config(NoisePattern::NK, NoiseRole::Responder);
  c.local_static = static_private_key;
  return make_handshake(std::move(c));
}

// With the empty payload, NN's first message is the bare 32-byte key; the others add a 16-byte tag
// and come to 48 bytes.
tl::expected<Bytes, CryptoError> write_handshake(NoiseHandshake& handshake) {
  Bytes message;
  message.reserve(HANDSHAKE_BUFFER);
  if (auto r = handshake.state().write_message({}, message); !r) return tl::unexpected(r.error());
  if (message.size() > HANDSHAKE_BUFFER) return tl::unexpected(CryptoError::noise(texts::NOISE_HANDSHAKE_BUFFER));
  return message;
}

tl::expected<void, CryptoError> read_handshake(NoiseHandshake& handshake, ByteView message) {
  // The payload is at most the message less the 32-byte ephemeral key; refuse
  // what could not fit the scratch buffer before decrypting anything.
  const std::size_t tag = AEAD_TAG_LEN;
  if (message.size() > NOISE_DH_LEN + HANDSHAKE_BUFFER + tag) {
    return tl::unexpected(CryptoError::noise(texts::NOISE_HANDSHAKE_BUFFER));
  }
  Bytes payload;
  payload.reserve(HANDSHAKE_BUFFER);
  auto r = handshake.state().read_message(message, payload);
  if (!payload.empty()) OPENSSL_cleanse(payload.data(), payload.size());
  if (!r) return r;
  // NN's first message carries no tag, so 1,072 bytes pass the length check above (32 + 1,024 +
  // 16) yet yield 1,040 bytes of payload, which stop here.
  if (payload.size() > HANDSHAKE_BUFFER) return tl::unexpected(CryptoError::noise(texts::NOISE_HANDSHAKE_BUFFER));
  return {};
}

tl::expected<NoiseSession, CryptoError> into_transport(NoiseHandshake&& handshake) {
  HandshakeState& state = handshake.state();
  const Bytes32 hash = state.handshake_hash();
  auto ciphers = state.split();
  if (!ciphers) return tl::unexpected(ciphers.error());
  // split has already ordered the pair for this role, so first is the sending cipher on both
  // sides.
  return NoiseSession(std::move(ciphers->first), std::move(ciphers->second), state.is_initiator(), hash);
}

}  // namespace crypto
