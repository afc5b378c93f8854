#pragma once
// Ed25519 (RFC 8032, through OpenSSL) for signed builds: the check every
// installer path runs before it replaces the executable, and the signing
// and key derivation the publisher's key tools use. Any thread; no state.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "crypto/secret.h"

namespace sign {

inline constexpr std::size_t kPublicKeyLen = 32;
inline constexpr std::size_t kSeedLen = 32;
inline constexpr std::size_t kSignatureLen = 64;

using PublicKey = std::array<std::uint8_t, kPublicKeyLen>;
using Signature = std::array<std::uint8_t, kSignatureLen>;
// The private key: the 32-byte seed of RFC 8032, wiped when it dies.
using Seed = crypto::Secret<kSeedLen>;

// The key update builds are signed for: a build setting (TAL_UPDATE_PUBKEY),
// a test key pair made in the build tree when none is set.
extern const PublicKey UPDATE_PUBKEY;
// True when UPDATE_PUBKEY is that build-tree test key.
extern const bool kUpdateKeyIsTestKey;

// The signature over the whole of `data` against UPDATE_PUBKEY. False for a
// signature that is not exactly 64 bytes and for anything malformed; never
// reports more than that (each caller rejects in its own words).
bool verify_update(std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature);

// The same check against any public key.
bool verify(const PublicKey& key, std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature);

// Deterministic signature of `data` (nullopt only when OpenSSL fails).
std::optional<Signature> sign_bytes(const Seed& seed, std::span<const std::uint8_t> data);

// The public key of a seed (nullopt only when OpenSSL fails).
std::optional<PublicKey> public_key_of(const Seed& seed);

}  // namespace sign
