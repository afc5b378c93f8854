/*
 * Runs the Noise NN and NK handshakes over X25519, ChaCha20-Poly1305 and BLAKE2s. HandshakeState
 * walks the tokens of each message and feeds public keys and DH results to SymmetricState, which
 * keeps a running hash and a chaining key and rekeys its CipherState at each DH. Both peers must
 * make the same mixes in the same order, or the next tag does not verify. Once both messages are
 * through, split derives one cipher per direction from the chaining key.
 */
#include "crypto/noise_state.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "crypto/crypto_texts.h"

namespace crypto {
namespace {

// ---- BLAKE2s and HKDF -------------------------------------------------------
// A digest or KDF failure means a broken OpenSSL, never a wire condition:
// those are internal faults and throw.

const EVP_MD* blake2s() {
  // Kept: the algorithm handle, fetched once and never changed.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
  if (md == nullptr) throw std::runtime_error("OpenSSL has no BLAKE2S-256");
  return md;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Hashes a followed by b with no separator between them; either may be empty. The digest is built
// in a local buffer, so mix_hash can pass the old h_ in and assign the result over it.
Bytes32 hash2(ByteView a, ByteView b) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  Bytes32 out{};
  unsigned len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), blake2s(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), a.data(), a.size()) != 1 || EVP_DigestUpdate(ctx.get(), b.data(), b.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size()) {
    throw std::runtime_error("BLAKE2s failed inside OpenSSL");
  }
  return out;
}

struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// Noise's HKDF(chaining_key, ikm) with two outputs is RFC 5869 HKDF over
// HMAC-BLAKE2s with the chaining key as salt, empty info and 64 bytes out.
void hkdf2(const SecretKey& ck, ByteView ikm, SecretKey& out1, SecretKey& out2) {
  // Kept: the algorithm handle, fetched once and never changed.
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) throw std::runtime_error("OpenSSL has no HKDF");
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) throw std::runtime_error("HKDF context allocation failed");
  char digest[] = "BLAKE2S-256";
  // OSSL_PARAM wants non-const pointers; OpenSSL only reads these buffers.
  std::uint8_t empty = 0;
  // An empty view may hold a null pointer, so the parameter gets the address of a real byte with
  // length 0. SymmetricState::split takes this path.
  auto* ikm_ptr = ikm.empty() ? &empty : const_cast<std::uint8_t*>(ikm.data());
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(ck.data()), ck.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm_ptr, ikm.size()),
      OSSL_PARAM_construct_end(),
  };
  // Both outputs are copied out only after the derivation, which lets mix_key pass ck_ as the salt
  // and as out1 at once.
  Secret<64> okm;
  if (EVP_KDF_derive(ctx.get(), okm.data(), okm.size(), params) != 1) throw std::runtime_error("HKDF failed");
  std::memcpy(out1.data(), okm.data(), 32);
  std::memcpy(out2.data(), okm.data() + 32, 32);
}

// ---- X25519 -----------------------------------------------------------------

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Failures come back as errors instead of throwing, because the public key can come from the peer
// and a bad one is a wire condition.
tl::expected<SecretKey, CryptoError> dh(const SecretKey& priv, const Bytes32& pub) {
  Pkey mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size()));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, pub.data(), pub.size()));
  if (!mine || !peer) return tl::unexpected(CryptoError::noise(texts::NOISE_DH));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, mine.get(), nullptr));
  SecretKey out;
  std::size_t len = out.size();
  // OpenSSL refuses an all-zero shared secret, so a low-order point from the
  // peer fails here instead of keying the channel with a known value.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != out.size()) {
    return tl::unexpected(CryptoError::noise(texts::NOISE_DH));
  }
  return out;
}

// The view must hold at least 32 bytes; read_message checks that before it calls.
Bytes32 copy32(ByteView v) {
  Bytes32 out{};
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

// ---- Patterns -------------------------------------------------------------

enum class Token : std::uint8_t { E, EE, ES };

struct MessagePattern {
  const Token* tokens;
  std::size_t count;
};

// Token order is processing order. A DH token follows the E of its message because it needs that
// ephemeral key, and from the first DH on, payloads are encrypted: NN's first message has none, so
// its payload travels in clear.
constexpr Token NN_1[] = {Token::E};
constexpr Token NN_2[] = {Token::E, Token::EE};
constexpr Token NK_1[] = {Token::E, Token::ES};
constexpr Token NK_2[] = {Token::E, Token::EE};

// Step 0 picks the first message and any other value the second, so callers must check the turn
// beforehand.
MessagePattern message_pattern(NoisePattern p, unsigned step) {
  switch (p) {
    case NoisePattern::NN: return step == 0 ? MessagePattern{NN_1, 1} : MessagePattern{NN_2, 2};
    case NoisePattern::NK: return step == 0 ? MessagePattern{NK_1, 2} : MessagePattern{NK_2, 2};
  }
  return {nullptr, 0};
}

}  // namespace

// ---- CipherState ------------------------------------------------------------

namespace {
// Noise's ChaChaPoly nonce: 32 bits of zeros, then the counter little-endian.
AeadNonce noise_nonce(std::uint64_t n) {
  // For n = 258 the bytes are 00 00 00 00 02 01, then six zeros.
  AeadNonce nonce{};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return nonce;
}
// Noise sets the largest counter value aside. Refusing it also keeps n_ from wrapping to 0 and
// repeating a nonce under the same key.
constexpr std::uint64_t NONCE_RESERVED = ~std::uint64_t{0};
}  // namespace

// Restarting the counter at 0 is sound only with a key that has not been used before, since a
// nonce must not repeat under one key.
void CipherState::initialize_key(const SecretKey& key) {
  aead_.set_key(key.data());
  has_key_ = true;
  n_ = 0;
}

// Without a key the plaintext passes through unchanged and ad is ignored, as Noise requires before
// the first DH. With one, out needs room for the plaintext plus the 16-byte tag. The return value
// is the number of bytes written.
tl::expected<std::size_t, CryptoError> CipherState::encrypt_with_ad(ByteView ad, ByteView pt, std::uint8_t* out) {
  if (!has_key_) {
    if (!pt.empty()) std::memmove(out, pt.data(), pt.size());
    return pt.size();
  }
  if (n_ == NONCE_RESERVED) return tl::unexpected(CryptoError::noise(texts::NOISE_NONCE_EXHAUSTED));
  if (pt.size() + AEAD_TAG_LEN > NOISE_MAX_MESSAGE) {
    return tl::unexpected(CryptoError::noise(texts::NOISE_MESSAGE_TOO_LONG));
  }
  if (!aead_.seal(noise_nonce(n_), ad, pt, out)) return tl::unexpected(CryptoError::noise(texts::NOISE_ENCRYPT));
  // The counter moves only after a successful seal, so it stays in step with a peer that counts
  // the messages it has opened.
  ++n_;
  return pt.size() + AEAD_TAG_LEN;
}

tl::expected<std::size_t, CryptoError> CipherState::decrypt_with_ad(ByteView ad, ByteView ct, std::uint8_t* out) {
  if (!has_key_) {
    if (!ct.empty()) std::memmove(out, ct.data(), ct.size());
    return ct.size();
  }
  if (ct.size() > NOISE_MAX_MESSAGE) return tl::unexpected(CryptoError::noise(texts::NOISE_MESSAGE_TOO_LONG));
  // This check also keeps the subtraction in the return value from wrapping below zero.
  if (ct.size() < AEAD_TAG_LEN) return tl::unexpected(CryptoError::noise(texts::NOISE_MESSAGE_TOO_SHORT));
  if (n_ == NONCE_RESERVED) return tl::unexpected(CryptoError::noise(texts::NOISE_NONCE_EXHAUSTED));
  // A message that fails to verify leaves n_ alone, so the genuine message with that number can
  // still be opened.
  if (!aead_.open(noise_nonce(n_), ad, ct, out)) return tl::unexpected(CryptoError::noise(texts::NOISE_DECRYPT));
  ++n_;
  return ct.size() - AEAD_TAG_LEN;
}

// ---- SymmetricState ---------------------------------------------------------

SymmetricState::SymmetricState(std::string_view protocol_name) {
  // Both names from noise_protocol_name are 33 characters, one more than the hash length, so they
  // take the hashing branch; a shorter name would be padded with zeros.
  if (protocol_name.size() <= NOISE_HASH_LEN) {
    h_.fill(0);
    std::memcpy(h_.data(), protocol_name.data(), protocol_name.size());
  } else {
    h_ = hash2({reinterpret_cast<const std::uint8_t*>(protocol_name.data()), protocol_name.size()}, {});
  }
  ck_ = SecretKey(h_);
}

// The chaining key is replaced as well as the cipher key, so each later key depends on all DH
// results mixed so far.
void SymmetricState::mix_key(ByteView ikm) {
  SecretKey temp_k;
  hkdf2(ck_, ikm, ck_, temp_k);
  cipher_.initialize_key(temp_k);
}

void SymmetricState::mix_hash(ByteView data) { h_ = hash2(h_, data); }

// Appends to out and leaves what is already there. With a key, an empty payload still adds a
// 16-byte tag: 32 bytes become 48.
tl::expected<void, CryptoError> SymmetricState::encrypt_and_hash(ByteView pt, Bytes& out) {
  const std::size_t at = out.size();
  out.resize(at + pt.size() + (has_key() ? AEAD_TAG_LEN : 0));
  auto n = cipher_.encrypt_with_ad(h_, pt, out.data() + at);
  if (!n) {
    out.resize(at);
    return tl::unexpected(n.error());
  }
  // This has to follow the encryption: the tag is bound to h_ as it stood before this ciphertext,
  // and the receiver verifies against that same value.
  mix_hash(ByteView(out).subspan(at));
  return {};
}

// ct must not view out, because the resize may move its storage.
tl::expected<void, CryptoError> SymmetricState::decrypt_and_hash(ByteView ct, Bytes& out) {
  if (has_key() && ct.size() < AEAD_TAG_LEN) {
    return tl::unexpected(CryptoError::noise(texts::NOISE_HANDSHAKE_TOO_SHORT));
  }
  const std::size_t at = out.size();
  // The length check above keeps this size from wrapping when a key is set.
  out.resize(at + ct.size() - (has_key() ? AEAD_TAG_LEN : 0));
  auto n = cipher_.decrypt_with_ad(h_, ct, out.data() + at);
  if (!n) {
    out.resize(at);
    return tl::unexpected(n.error());
  }
  // The ciphertext is hashed, not the plaintext, to match what the sender mixed in. A failed
  // decryption returns earlier and leaves h_ unchanged.
  mix_hash(ct);
  return {};
}

// The first cipher serves initiator to responder and the second the reverse. Separate keys let
// both counters start at 0 without sharing a nonce.
std::pair<CipherState, CipherState> SymmetricState::split() {
  SecretKey k1, k2;
  hkdf2(ck_, {}, k1, k2);
  std::pair<CipherState, CipherState> out;
  out.first.initialize_key(k1);
  out.second.initialize_key(k2);
  return out;
}

// ---- Keys -------------------------------------------------------------------

tl::expected<X25519KeyPair, CryptoError> X25519KeyPair::from_private(const SecretKey& private_key) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
  X25519KeyPair kp;
  std::size_t len = kp.public_key.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), kp.public_key.data(), &len) != 1 || len != 32) {
    return tl::unexpected(CryptoError::noise(texts::NOISE_KEYGEN));
  }
  kp.private_key = private_key;
  return kp;
}

// Any 32 random bytes will do, since X25519 clamps the scalar when it uses it.
tl::expected<X25519KeyPair, CryptoError> X25519KeyPair::generate() {
  SecretKey priv;
  if (RAND_priv_bytes(priv.data(), static_cast<int>(priv.size())) != 1) {
    return tl::unexpected(CryptoError::noise(texts::NOISE_KEYGEN));
  }
  return from_private(priv);
}

// The name seeds both h_ and the chaining key, so it must match the peer's byte for byte.
std::string noise_protocol_name(NoisePattern pattern) {
  return pattern == NoisePattern::NN ? "Noise_NN_25519_ChaChaPoly_BLAKE2s" : "Noise_NK_25519_ChaChaPoly_BLAKE2s";
}

// ---- HandshakeState ---------------------------------------------------------

HandshakeState::HandshakeState(NoisePattern pattern, NoiseRole role)
    : pattern_(pattern), role_(role), symmetric_(noise_protocol_name(pattern)) {}

tl::expected<HandshakeState, CryptoError> HandshakeState::create(HandshakeConfig config) {
  HandshakeState hs(config.pattern, config.role);
  // Mixed in even when empty, because hashing nothing still changes h_ and the peer does the same.
  // Differing prologues show up as a tag failure.
  hs.symmetric_.mix_hash(config.prologue);
  hs.fixed_e_ = std::move(config.ephemeral);
  if (config.pattern == NoisePattern::NK) {
    // Pre-message "<- s": both sides hash the responder's static public key.
    if (config.role == NoiseRole::Initiator) {
      if (!config.remote_static) return tl::unexpected(CryptoError::noise(texts::NOISE_MISSING_KEY));
      hs.rs_ = *config.remote_static;
      hs.symmetric_.mix_hash(*hs.rs_);
    } else {
      if (!config.local_static) return tl::unexpected(CryptoError::noise(texts::NOISE_MISSING_KEY));
      auto s = X25519KeyPair::from_private(*config.local_static);
      if (!s) return tl::unexpected(s.error());
      hs.s_ = std::move(*s);
      hs.symmetric_.mix_hash(hs.s_->public_key);
    }
  }
  return hs;
}

// Appends one message to out. An error part-way keeps the mixes already made, so the handshake
// cannot be resumed after it.
tl::expected<void, CryptoError> HandshakeState::write_message(ByteView payload, Bytes& out) {
  if (!writes_next()) return tl::unexpected(CryptoError::noise(texts::NOISE_OUT_OF_TURN));
  const std::size_t start = out.size();
  const MessagePattern mp = message_pattern(pattern_, step_);
  for (std::size_t i = 0; i < mp.count; ++i) {
    switch (mp.tokens[i]) {
      case Token::E: {
        auto e = fixed_e_ ? X25519KeyPair::from_private(*fixed_e_) : X25519KeyPair::generate();
        // A fixed key serves for one message only; a later E token would generate a fresh one.
        fixed_e_.reset();
        if (!e) return tl::unexpected(e.error());
        e_ = std::move(*e);
        out.insert(out.end(), e_->public_key.begin(), e_->public_key.end());
        symmetric_.mix_hash(e_->public_key);
        break;
      }
      case Token::EE:
      case Token::ES:
        if (auto r = mix_dh(mp.tokens[i] == Token::EE); !r) return r;
        break;
    }
  }
  if (auto r = symmetric_.encrypt_and_hash(payload, out); !r) return r;
  if (out.size() - start > NOISE_MAX_MESSAGE) return tl::unexpected(CryptoError::noise(texts::NOISE_MESSAGE_TOO_LONG));
  ++step_;
  return {};
}

// The keys read here must already be set. Token order and create see to that: for NK's first
// message the initiator has e_ and rs_, the responder s_ and re_.
tl::expected<void, CryptoError> HandshakeState::mix_dh(bool ee) {
  // ee: DH(e, re). es: the initiator's DH(e, rs), the responder's DH(s, re).
  auto k = ee ? dh(e_->private_key, *re_)
              : (is_initiator() ? dh(e_->private_key, *rs_) : dh(s_->private_key, *re_));
  if (!k) return tl::unexpected(k.error());
  symmetric_.mix_key(k->array());
  return {};
}

tl::expected<void, CryptoError> HandshakeState::read_message(ByteView message, Bytes& payload) {
  if (is_finished() || writes_next()) return tl::unexpected(CryptoError::noise(texts::NOISE_OUT_OF_TURN));
  if (message.size() > NOISE_MAX_MESSAGE) return tl::unexpected(CryptoError::noise(texts::NOISE_MESSAGE_TOO_LONG));
  const MessagePattern mp = message_pattern(pattern_, step_);
  for (std::size_t i = 0; i < mp.count; ++i) {
    switch (mp.tokens[i]) {
      case Token::E:
        if (message.size() < NOISE_DH_LEN) return tl::unexpected(CryptoError::noise(texts::NOISE_HANDSHAKE_TOO_SHORT));
        re_ = copy32(message.first(NOISE_DH_LEN));
        // What remains after the key is the payload, with its tag once a key is set.
        message = message.subspan(NOISE_DH_LEN);
        symmetric_.mix_hash(*re_);
        break;
      case Token::EE:
      case Token::ES:
        if (auto r = mix_dh(mp.tokens[i] == Token::EE); !r) return r;
        break;
    }
  }
  // The tag covers h_, so a change to any earlier handshake byte also fails here.
  if (auto r = symmetric_.decrypt_and_hash(message, payload); !r) return r;
  ++step_;
  return {};
}

tl::expected<std::pair<CipherState, CipherState>, CryptoError> HandshakeState::split() {
  if (!is_finished()) return tl::unexpected(CryptoError::noise(texts::NOISE_NOT_FINISHED));
  auto [c1, c2] = symmetric_.split();
  if (is_initiator()) return std::pair<CipherState, CipherState>(std::move(c1), std::move(c2));
  // Swapped for the responder, so first is the sending cipher for either role.
  return std::pair<CipherState, CipherState>(std::move(c2), std::move(c1));
}

}  // namespace crypto
