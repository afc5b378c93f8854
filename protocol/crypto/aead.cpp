#include "crypto/aead.h"

#include <openssl/evp.h>

#include <cassert>
#include <climits>
#include <stdexcept>

namespace crypto {
namespace {

// Fetched once for the process: OpenSSL 3 otherwise looks the algorithm up
// in the provider on every init that names it.
const EVP_CIPHER* chacha20_poly1305() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return cipher;
}

constexpr std::uint8_t ZERO_KEY[AEAD_KEY_LEN] = {};

// Our messages are small (Noise caps them at 65,535 bytes); a length that
// does not fit OpenSSL's int is a caller's fault, not a wire condition.
int checked_len(std::size_t n) {
  if (n > static_cast<std::size_t>(INT_MAX)) throw std::length_error("AEAD input above INT_MAX");
  return static_cast<int>(n);
}

}  // namespace

AeadContext::AeadContext() {
  const EVP_CIPHER* cipher = chacha20_poly1305();
  if (cipher == nullptr) return;
  ctx_ = EVP_CIPHER_CTX_new();
  if (ctx_ == nullptr) return;
  // Bind the cipher once; later inits pass nullptr and keep it.
  if (EVP_CipherInit_ex(ctx_, cipher, nullptr, ZERO_KEY, nullptr, 1) != 1) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

AeadContext::~AeadContext() { EVP_CIPHER_CTX_free(ctx_); }

AeadContext& AeadContext::operator=(AeadContext&& o) noexcept {
  if (this != &o) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = o.ctx_;
    o.ctx_ = nullptr;
  }
  return *this;
}

void AeadContext::set_key(const std::uint8_t* key) {
  if (ctx_ != nullptr) EVP_CipherInit_ex(ctx_, nullptr, nullptr, key, nullptr, -1);
}

void AeadContext::wipe_key() {
  if (ctx_ != nullptr) EVP_CipherInit_ex(ctx_, nullptr, nullptr, ZERO_KEY, nullptr, -1);
}

bool AeadContext::seal(const AeadNonce& nonce, ByteView ad, ByteView pt, std::uint8_t* out) {
  if (ctx_ == nullptr) return false;
  int len = 0;
  if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data(), 1) != 1) return false;
  if (!ad.empty() && EVP_CipherUpdate(ctx_, nullptr, &len, ad.data(), checked_len(ad.size())) != 1) return false;
  if (!pt.empty() && EVP_CipherUpdate(ctx_, out, &len, pt.data(), checked_len(pt.size())) != 1) return false;
  if (EVP_CipherFinal_ex(ctx_, out + pt.size(), &len) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, AEAD_TAG_LEN, out + pt.size()) == 1;
}

bool AeadContext::open(const AeadNonce& nonce, ByteView ad, ByteView sealed, std::uint8_t* out) {
  if (ctx_ == nullptr || sealed.size() < AEAD_TAG_LEN) return false;
  const std::size_t ct_len = sealed.size() - AEAD_TAG_LEN;
  int len = 0;
  if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data(), 0) != 1) return false;
  if (!ad.empty() && EVP_CipherUpdate(ctx_, nullptr, &len, ad.data(), checked_len(ad.size())) != 1) return false;
  if (ct_len != 0 && EVP_CipherUpdate(ctx_, out, &len, sealed.data(), checked_len(ct_len)) != 1) return false;
  // OpenSSL takes the expected tag through a non-const pointer but only reads it.
  auto* tag = const_cast<std::uint8_t*>(sealed.data() + ct_len);
  if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, AEAD_TAG_LEN, tag) != 1) return false;
  return EVP_CipherFinal_ex(ctx_, out + ct_len, &len) == 1;
}

AeadContext& aead_thread_context() {
  // Kept: a scratch context per thread, set up afresh by every call.
  thread_local AeadContext ctx;
  return ctx;
}

Bytes aead_seal(const std::array<std::uint8_t, AEAD_KEY_LEN>& key, const AeadNonce& nonce, ByteView ad, ByteView pt) {
  AeadContext& ctx = aead_thread_context();
  Bytes out(pt.size() + AEAD_TAG_LEN);
  ctx.set_key(key.data());
  bool ok = ctx.seal(nonce, ad, pt, out.data());
  ctx.wipe_key();
  if (!ok) throw std::runtime_error("ChaCha20-Poly1305 seal failed inside OpenSSL");
  return out;
}

std::optional<Bytes> aead_open(const std::array<std::uint8_t, AEAD_KEY_LEN>& key, const AeadNonce& nonce,
                               ByteView ad, ByteView sealed) {
  if (sealed.size() < AEAD_TAG_LEN) return std::nullopt;
  AeadContext& ctx = aead_thread_context();
  Bytes out(sealed.size() - AEAD_TAG_LEN);
  ctx.set_key(key.data());
  bool ok = ctx.open(nonce, ad, sealed, out.data());
  ctx.wipe_key();
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace crypto
