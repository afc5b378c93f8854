#include "crypto/media_opener.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <stdexcept>

#include "crypto/media_decrypt_count.h"

namespace crypto {
namespace {

thread_local std::uint64_t decrypts_on_thread = 0;
thread_local std::uint64_t tag_checks_on_thread = 0;

// Fetched once for the process: OpenSSL 3 otherwise looks the algorithm up in
// the provider on every init that names it.
const EVP_CIPHER* chacha20() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
  return cipher;
}

EVP_MAC* poly1305() {
  // Kept: the algorithm handle, fetched once and never changed.
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  return mac;
}

constexpr std::uint8_t ZERO_KEY[AEAD_KEY_LEN] = {};
constexpr std::uint8_t ZERO_BLOCK[64] = {};

// OpenSSL's ChaCha20 IV: the 32-bit block counter (little-endian), then the
// 96-bit nonce. Block 0 gives the Poly1305 key, blocks 1.. the key stream
// (RFC 8439 sections 2.6 and 2.8).
using ChachaIv = std::array<std::uint8_t, 16>;
ChachaIv chacha_iv(std::uint32_t counter, const AeadNonce& nonce) {
  ChachaIv iv{};
  for (int i = 0; i < 4; ++i) iv[i] = static_cast<std::uint8_t>(counter >> (8 * i));
  std::memcpy(iv.data() + 4, nonce.data(), nonce.size());
  return iv;
}

void put_le64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

int checked_len(std::size_t n) {
  if (n > static_cast<std::size_t>(INT_MAX)) throw std::length_error("media payload above INT_MAX");
  return static_cast<int>(n);
}

}  // namespace

std::uint64_t media_decrypt_count() { return decrypts_on_thread; }
std::uint64_t media_tag_check_count() { return tag_checks_on_thread; }

MediaOpener::MediaOpener() {
  if (chacha20() == nullptr || poly1305() == nullptr) return;
  mac_ = EVP_MAC_CTX_new(poly1305());
  bool ok = mac_ != nullptr;
  // Bind the cipher once; later inits pass nullptr and keep it.
  for (auto& s : slots_) {
    s.cipher = EVP_CIPHER_CTX_new();
    ok = ok && s.cipher != nullptr && EVP_CipherInit_ex(s.cipher, chacha20(), nullptr, ZERO_KEY, ZERO_BLOCK, 1) == 1;
  }
  valid_ = ok;
}

MediaOpener::~MediaOpener() {
  // The frees clear the key state they held (OpenSSL's clear-free).
  for (auto& s : slots_) {
    EVP_CIPHER_CTX_free(s.cipher);
    OPENSSL_cleanse(s.key.data(), s.key.size());
  }
  EVP_MAC_CTX_free(mac_);
}

std::optional<std::size_t> MediaOpener::open(std::span<const Bytes32* const> keys, const AeadNonce& nonce, ByteView ad,
                                             ByteView sealed, Bytes& out) {
  if (!valid() || sealed.size() < AEAD_TAG_LEN || keys.empty()) return std::nullopt;
  ++opens_;
  const ByteView ct = sealed.first(sealed.size() - AEAD_TAG_LEN);
  const std::uint8_t* tag = sealed.data() + ct.size();
  build_mac_input(ad, ct);
  std::optional<std::size_t> found;
  KeySlot* opened = nullptr;
  for (std::size_t i = 0; i < keys.size() && !found; ++i) {
    KeySlot* slot = slot_for(*keys[i]);
    if (slot != nullptr && tag_matches(*slot, nonce, tag)) {
      found = i;
      opened = slot;
    }
  }
  if (found) {
    out.resize(ct.size());
    if (!decrypt(*opened, ct, out.data())) found.reset();
  }
  return found;
}

// The slot keyed with `key`, or the least recently tried one re-keyed with
// it. A slot tried earlier in this open may be taken: its key did not
// verify, and the open stops at the key that does, so more keys than slots
// are still all tried.
MediaOpener::KeySlot* MediaOpener::slot_for(const Bytes32& key) {
  KeySlot* spare = nullptr;
  for (auto& s : slots_) {
    // A plain compare: both sides are keys this process holds, and nothing
    // from outside chooses either (CRYPTO_memcmp cost as much as a re-key).
    if (s.keyed && s.key == key) {
      s.used = opens_;
      return &s;
    }
    if (spare == nullptr || (spare->keyed && (!s.keyed || s.used < spare->used))) spare = &s;
  }
  spare->keyed = EVP_CipherInit_ex(spare->cipher, nullptr, nullptr, key.data(), ZERO_BLOCK, 1) == 1;
  if (!spare->keyed) return nullptr;
  spare->key = key;
  spare->used = opens_;
  return spare;
}

// Poly1305 under the one-time key over the MAC input, compared in constant
// time with the received tag. Only the nonce is set on the slot's keyed
// cipher. The whole of block 0 is drawn, so the cipher stands at block 1 of
// this key's stream afterwards: the decrypt under the key that verified
// goes on from there without another set-up.
bool MediaOpener::tag_matches(KeySlot& slot, const AeadNonce& nonce, const std::uint8_t* tag) {
  ++tag_checks_on_thread;
  const ChachaIv iv0 = chacha_iv(0, nonce);
  std::uint8_t block0[64];
  int len = 0;
  bool ok = EVP_CipherInit_ex(slot.cipher, nullptr, nullptr, nullptr, iv0.data(), 1) == 1 &&
            EVP_CipherUpdate(slot.cipher, block0, &len, ZERO_BLOCK, sizeof block0) == 1 && len == sizeof block0 &&
            EVP_MAC_init(mac_, block0, 32, nullptr) == 1;
  OPENSSL_cleanse(block0, sizeof block0);
  if (!ok) return false;
  std::uint8_t computed[AEAD_TAG_LEN];
  std::size_t computed_len = 0;
  if (EVP_MAC_update(mac_, mac_input_.data(), mac_input_.size()) != 1 ||
      EVP_MAC_final(mac_, computed, &computed_len, sizeof computed) != 1 || computed_len != AEAD_TAG_LEN)
    return false;
  return CRYPTO_memcmp(computed, tag, AEAD_TAG_LEN) == 0;
}

// ad | pad16 | ct | pad16 | len(ad) u64 LE | len(ct) u64 LE (RFC 8439
// section 2.8), once per payload for every key: in one piece, because a
// second update call costs Poly1305 more than the copy.
void MediaOpener::build_mac_input(ByteView ad, ByteView ct) {
  const std::size_t ad_padded = (ad.size() + 15) / 16 * 16;
  const std::size_t ct_padded = (ct.size() + 15) / 16 * 16;
  mac_input_.assign(ad_padded + ct_padded + 16, 0);
  std::uint8_t* p = mac_input_.data();
  if (!ad.empty()) std::memcpy(p, ad.data(), ad.size());
  if (!ct.empty()) std::memcpy(p + ad_padded, ct.data(), ct.size());
  put_le64(p + ad_padded + ct_padded, ad.size());
  put_le64(p + ad_padded + ct_padded + 8, ct.size());
}

// Runs on from block 1 of the stream the last tag check set up.
bool MediaOpener::decrypt(KeySlot& slot, ByteView ct, std::uint8_t* out) {
  ++decrypts_on_thread;
  int len = 0;
  return ct.empty() || EVP_CipherUpdate(slot.cipher, out, &len, ct.data(), checked_len(ct.size())) == 1;
}

}  // namespace crypto
