#pragma once
// Opening one sealed media payload when several keys may have sealed it: each
// key's Poly1305 tag is checked first and only the key that verifies
// decrypts, once, into the caller's buffer. One MediaOpener belongs to one
// thread (the media receive task keeps its own). It keeps one ChaCha20
// context per key it has seen (up to kKeySlots, the least recently used
// re-keyed), so a key tried again costs a nonce set-up, not a re-key. The
// contexts hold their keys until re-keyed or the opener's destruction,
// which clears them: an opener lives no longer than the key block it reads
// from.

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "crypto/aead.h"
#include "crypto/secret.h"

namespace crypto {

class MediaOpener {
 public:
  MediaOpener();
  ~MediaOpener();  // frees the contexts, clearing their key state
  MediaOpener(const MediaOpener&) = delete;
  MediaOpener& operator=(const MediaOpener&) = delete;

  // False when OpenSSL could not give the contexts (out of memory); such an
  // opener opens nothing.
  bool valid() const { return valid_; }
  // Keys with a context of their own: the receiver's slots (session,
  // channel, previous channel) and one to spare.
  static constexpr std::size_t kKeySlots = 4;

  // The index in `keys` of the first key under which `sealed` (ciphertext,
  // then the 16-byte tag) verifies with nonce and `ad` as RFC 8439's
  // ChaCha20-Poly1305 does; `out` then holds the plaintext (resized, its
  // capacity kept, so a caller that keeps one buffer allocates once).
  // nullopt: `sealed` is shorter than the tag or no key verifies; `out` is
  // left untouched and nothing was decrypted. `out` may be the buffer that
  // `sealed` views: it is then decrypted in place and loses the tag.
  std::optional<std::size_t> open(std::span<const Bytes32* const> keys, const AeadNonce& nonce, ByteView ad,
                                  ByteView sealed, Bytes& out);

 private:
  struct KeySlot {
    Bytes32 key{};
    EVP_CIPHER_CTX* cipher = nullptr;  // raw ChaCha20 under `key`
    bool keyed = false;
    std::uint64_t used = 0;  // the open that last tried it
  };
  void build_mac_input(ByteView ad, ByteView ct);
  KeySlot* slot_for(const Bytes32& key);
  bool tag_matches(KeySlot& slot, const AeadNonce& nonce, const std::uint8_t* tag);
  bool decrypt(KeySlot& slot, ByteView ct, std::uint8_t* out);

  std::array<KeySlot, kKeySlots> slots_{};
  EVP_MAC_CTX* mac_ = nullptr;  // Poly1305, keyed with each one-time key
  Bytes mac_input_;             // what Poly1305 covers, kept between opens
  std::uint64_t opens_ = 0;
  bool valid_ = false;
};

}  // namespace crypto
