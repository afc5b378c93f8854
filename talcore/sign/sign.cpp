/*
 * Signs and verifies byte ranges with Ed25519 through OpenSSL's EVP interface and derives public
 * keys from seeds. The update public key is decoded from hex during compilation, and
 * verify_update() is verify() with that key. Every OpenSSL object sits in a unique_ptr, so the
 * early returns free what was already made. Failures come back as false or nullopt and carry no
 * reason.
 */
#include "sign/sign.h"

#include <openssl/evp.h>

#include <memory>
#include <string_view>

#include "service_constants.h"

namespace sign {
namespace {

consteval int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw "the update public key must be hexadecimal";  // a compile error, not a run-time one
}

consteval PublicKey decode_key(std::string_view hex) {
  if (hex.size() != 2 * kPublicKeyLen) throw "the update public key must be 64 hex digits";
  PublicKey key{};
  // Each byte takes two digits, the high one first: "a5" gives 10 << 4 | 5 = 165.
  for (std::size_t i = 0; i < kPublicKeyLen; ++i)
    key[i] = static_cast<std::uint8_t>(hex_digit(hex[2 * i]) << 4 | hex_digit(hex[2 * i + 1]));
  return key;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The result is empty when OpenSSL cannot build the key; callers must test it before use.
PkeyPtr private_key(const Seed& seed) {
  return PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

}  // namespace

// Evaluated by the compiler, so a malformed key stops the build and the value is ready before any
// run-time initialisation.
extern constexpr PublicKey UPDATE_PUBKEY = decode_key(service::kUpdatePublicKeyHex);
extern constexpr bool kUpdateKeyIsTestKey = service::kUpdateKeyIsTestKey;

bool verify(const PublicKey& key, std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature) {
  // Checked ahead of any OpenSSL work: 63 or 65 bytes are refused here.
  if (signature.size() != kSignatureLen) return false;
  // OpenSSL takes any 32 bytes here; a point that does not decode makes the
  // verification below fail.
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  // Pure Ed25519: no digest of our own, the whole message goes in one call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a match. OpenSSL reports a mismatch as 0 and may return negative values for other
  // errors, which would count as true in a plain boolean test.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

bool verify_update(std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature) {
  return verify(UPDATE_PUBKEY, data, signature);
}

std::optional<Signature> sign_bytes(const Seed& seed, std::span<const std::uint8_t> data) {
  PkeyPtr pkey = private_key(seed);
  if (!pkey) return std::nullopt;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return std::nullopt;
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return std::nullopt;
  Signature sig{};
  // Passed in as the room available and set to the length written; a signature of another length
  // is treated as a failure.
  std::size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()) != 1 || len != sig.size()) return std::nullopt;
  return sig;
}

std::optional<PublicKey> public_key_of(const Seed& seed) {
  PkeyPtr pkey = private_key(seed);
  if (!pkey) return std::nullopt;
  PublicKey key{};
  // In and out again: capacity before the call, bytes written after it.
  std::size_t len = key.size();
  if (EVP_PKEY_get_raw_public_key(pkey.get(), key.data(), &len) != 1 || len != key.size()) return std::nullopt;
  return key;
}

}  // namespace sign
