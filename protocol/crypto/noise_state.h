#pragma once
// The Noise Protocol Framework's processing objects (CipherState,
// SymmetricState, HandshakeState) for the two patterns the control channel
// uses, NN and NK, over X25519, ChaCha20-Poly1305 and BLAKE2s, both roles.
// The product builds them through crypto/noise.h with an empty prologue and
// empty payloads; tests reach this level for prologues, payloads and fixed
// ephemeral keys. One object belongs to one thread at a time.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/aead.h"
#include "crypto/crypto_error.h"
#include "crypto/secret.h"

namespace crypto {

// Noise's bound on any one message, handshake or transport.
inline constexpr std::size_t NOISE_MAX_MESSAGE = 65'535;
inline constexpr std::size_t NOISE_DH_LEN = 32;
inline constexpr std::size_t NOISE_HASH_LEN = 32;

class CipherState {
 public:
  CipherState() = default;
  CipherState(CipherState&&) noexcept = default;
  CipherState& operator=(CipherState&&) noexcept = default;

  void initialize_key(const SecretKey& key);
  bool has_key() const { return has_key_; }
  // Noise's SetNonce; the counter otherwise only grows.
  void set_nonce(std::uint64_t n) { n_ = n; }
  std::uint64_t nonce() const { return n_; }

  // EncryptWithAd. Writes pt.size() + 16 bytes at out (pt.size() without a
  // key) and returns that count. The nonce 2^64 - 1 is never used, and a
  // result above 65,535 bytes is refused.
  tl::expected<std::size_t, CryptoError> encrypt_with_ad(ByteView ad, ByteView pt, std::uint8_t* out);
  // DecryptWithAd. Writes ct.size() - 16 bytes at out. A failed tag leaves
  // the counter where it was.
  tl::expected<std::size_t, CryptoError> decrypt_with_ad(ByteView ad, ByteView ct, std::uint8_t* out);

 private:
  AeadContext aead_;
  bool has_key_ = false;
  std::uint64_t n_ = 0;
};

class SymmetricState {
 public:
  explicit SymmetricState(std::string_view protocol_name);

  void mix_key(ByteView input_key_material);
  void mix_hash(ByteView data);
  // Append the result to out.
  tl::expected<void, CryptoError> encrypt_and_hash(ByteView pt, Bytes& out);
  tl::expected<void, CryptoError> decrypt_and_hash(ByteView ct, Bytes& out);
  // The first state encrypts for the initiator, the second for the responder.
  std::pair<CipherState, CipherState> split();

  bool has_key() const { return cipher_.has_key(); }
  const Bytes32& handshake_hash() const { return h_; }

 private:
  SecretKey ck_;
  Bytes32 h_{};
  CipherState cipher_;
};

enum class NoisePattern : std::uint8_t { NN, NK };
enum class NoiseRole : std::uint8_t { Initiator, Responder };

// "Noise_NN_25519_ChaChaPoly_BLAKE2s" or "Noise_NK_25519_ChaChaPoly_BLAKE2s".
std::string noise_protocol_name(NoisePattern pattern);

struct X25519KeyPair {
  SecretKey private_key;
  Bytes32 public_key{};

  static tl::expected<X25519KeyPair, CryptoError> generate();
  static tl::expected<X25519KeyPair, CryptoError> from_private(const SecretKey& private_key);
};

struct HandshakeConfig {
  NoisePattern pattern = NoisePattern::NN;
  NoiseRole role = NoiseRole::Initiator;
  Bytes prologue;                         // empty on the wire
  std::optional<SecretKey> local_static;  // NK responder: its private key
  std::optional<Bytes32> remote_static;   // NK initiator: the responder's public key
  std::optional<SecretKey> ephemeral;     // test seam: this private key instead of a fresh one
};

class HandshakeState {
 public:
  // Runs Initialize(): protocol name, prologue, pre-messages.
  static tl::expected<HandshakeState, CryptoError> create(HandshakeConfig config);

  HandshakeState(HandshakeState&&) noexcept = default;
  HandshakeState& operator=(HandshakeState&&) noexcept = default;

  // WriteMessage: appends the message to out. ReadMessage: appends the
  // decrypted payload to payload. Out of turn or after the last message
  // both fail.
  tl::expected<void, CryptoError> write_message(ByteView payload, Bytes& out);
  tl::expected<void, CryptoError> read_message(ByteView message, Bytes& payload);

  bool is_initiator() const { return role_ == NoiseRole::Initiator; }
  bool is_finished() const { return step_ >= 2; }
  // Whether the next step is ours to write (initiator on even steps).
  bool writes_next() const { return !is_finished() && ((step_ % 2 == 0) == is_initiator()); }
  const Bytes32& handshake_hash() const { return symmetric_.handshake_hash(); }

  // Split() after the last message: (send, receive) for this side.
  tl::expected<std::pair<CipherState, CipherState>, CryptoError> split();

 private:
  // The DH tokens are the same whichever side writes the message.
  tl::expected<void, CryptoError> mix_dh(bool ee);
  HandshakeState(NoisePattern pattern, NoiseRole role);

  NoisePattern pattern_;
  NoiseRole role_;
  SymmetricState symmetric_;
  std::optional<X25519KeyPair> s_;   // local static
  std::optional<X25519KeyPair> e_;   // local ephemeral
  std::optional<Bytes32> rs_;        // remote static
  std::optional<Bytes32> re_;        // remote ephemeral
  std::optional<SecretKey> fixed_e_; // injected ephemeral for the next "e"
  unsigned step_ = 0;                // index of the next message pattern
};

}  // namespace crypto
