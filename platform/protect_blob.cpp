/*
 * Encrypts and authenticates byte strings with ChaCha20-Poly1305 through OpenSSL's EVP calls, and
 * reverses that. Both directions run in a fixed order: init with key and nonce, associated data,
 * payload, final. The tag is read after the final step when sealing but must be set before it when
 * opening. The nonce comes from the caller of seal and must not repeat under one key; open reads
 * it back from the blob.
 */
#include "protect_blob.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "platform_texts.h"

namespace platform::protect_blob {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Reports the oldest queued OpenSSL error and clears the rest, so that a later failure does not
// pick up a stale one.
PlatformError crypto_error(const char* what) {
  unsigned long e = ERR_get_error();
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return {PlatformError::Code::Crypto, fmt::format(fmt::runtime(texts::kCrypto), fmt::format("{} ({})", what, buf))};
}

const auto* ad_bytes() { return reinterpret_cast<const unsigned char*>(kAssociatedData.data()); }

}  // namespace

tl::expected<std::vector<std::uint8_t>, PlatformError> seal(const Key& key, const Nonce& nonce,
                                                             std::span<const std::uint8_t> clear) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return tl::unexpected(crypto_error("EVP_CIPHER_CTX_new"));
  // Five clear bytes give 34: version at 0, nonce at 1 to 12, ciphertext at 13 to 17, tag at 18 to
  // 33.
  std::vector<std::uint8_t> out(kOverhead + clear.size());
  out[0] = kVersion;
  std::copy(nonce.begin(), nonce.end(), out.begin() + 1);
  unsigned char* ct = out.data() + 1 + kNonceSize;
  int len = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) != 1)
    return tl::unexpected(crypto_error("EncryptInit"));
  // A null output marks the input as associated data: it is covered by the tag but not stored in
  // the blob. It has to precede the payload.
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &len, ad_bytes(), static_cast<int>(kAssociatedData.size())) != 1)
    return tl::unexpected(crypto_error("EncryptUpdate(ad)"));
  // EVP_EncryptUpdate with a null output and zero length is fine, but a null
  // input pointer with length 0 is not guaranteed: pass a valid pointer.
  static const unsigned char kEmpty = 0;
  const unsigned char* in = clear.empty() ? &kEmpty : clear.data();
  if (EVP_EncryptUpdate(ctx.get(), ct, &len, in, static_cast<int>(clear.size())) != 1)
    return tl::unexpected(crypto_error("EncryptUpdate"));
  int fin = 0;
  // A stream cipher has no bytes left to write here, but this call completes the tag that is
  // fetched next.
  if (EVP_EncryptFinal_ex(ctx.get(), ct + len, &fin) != 1) return tl::unexpected(crypto_error("EncryptFinal"));
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize), ct + clear.size()) != 1)
    return tl::unexpected(crypto_error("GET_TAG"));
  return out;
}

tl::expected<std::vector<std::uint8_t>, PlatformError> open(const Key& key, std::span<const std::uint8_t> blob) {
  // The size test comes first: it guards blob[0] and keeps the subtraction below from wrapping. A
  // blob of exactly 29 bytes passes and holds an empty text.
  if (blob.size() < kOverhead || blob[0] != kVersion)
    return tl::unexpected(PlatformError{PlatformError::Code::Malformed, texts::kMalformed});
  const std::size_t n = blob.size() - kOverhead;
  const unsigned char* nonce = blob.data() + 1;
  const unsigned char* ct = nonce + kNonceSize;
  // Copied because the ctrl call takes a non-const pointer and the blob is read-only.
  std::vector<unsigned char> tag(ct + n, ct + n + kTagSize);
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return tl::unexpected(crypto_error("EVP_CIPHER_CTX_new"));
  std::vector<std::uint8_t> out(n);
  int len = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce) != 1)
    return tl::unexpected(crypto_error("DecryptInit"));
  if (EVP_DecryptUpdate(ctx.get(), nullptr, &len, ad_bytes(), static_cast<int>(kAssociatedData.size())) != 1)
    return tl::unexpected(crypto_error("DecryptUpdate(ad)"));
  // Stands in for the pointers of an empty payload: a null output would turn the call into an
  // associated-data one. With length 0 nothing is written to it.
  static unsigned char scratch = 0;
  if (EVP_DecryptUpdate(ctx.get(), n ? out.data() : &scratch, &len, n ? ct : &scratch, static_cast<int>(n)) != 1)
    return tl::unexpected(crypto_error("DecryptUpdate"));
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1)
    return tl::unexpected(crypto_error("SET_TAG"));
  int fin = 0;
  // The tag is compared here. A wrong key and altered ciphertext, nonce or tag all end as
  // Rejected, with no way to tell them apart.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &fin) != 1) {
    ERR_clear_error();
    // Do not hand back any of the unauthenticated output.
    std::fill(out.begin(), out.end(), 0);
    return tl::unexpected(PlatformError{PlatformError::Code::Rejected, texts::kRejected});
  }
  return out;
}

}  // namespace platform::protect_blob
