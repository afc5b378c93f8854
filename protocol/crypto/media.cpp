/*
 * Seals and opens voice, shared sound and video, and builds the hello MAC and the login
 * transcript. Each media call packs its ids and counters into a 12-byte nonce, then media_seal or
 * media_open loads the key into the thread's AEAD context for that one call. No associated data
 * goes with media, so the opener must rebuild the same nonce from the same numbers or the tag
 * fails. No counter is kept here: the caller must not repeat a set of numbers under one key,
 * because a reused nonce breaks ChaCha20-Poly1305.
 */
#include "crypto/media.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace crypto {
namespace {

void put_le(std::uint8_t* p, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The key lives in two places during a call: our private copy and the
// thread's AEAD context. Both are wiped on every way out.
class KeyedContext {
 public:
  // The context is shared by the whole thread, so two of these must not be alive on it at once:
  // the second would replace the first one's key, then zero it when destroyed.
  explicit KeyedContext(const Bytes32& key) : copy_(key), ctx_(aead_thread_context()) { ctx_.set_key(copy_.data()); }
  ~KeyedContext() { ctx_.wipe_key(); }  // copy_ wipes itself
  KeyedContext(const KeyedContext&) = delete;
  KeyedContext& operator=(const KeyedContext&) = delete;
  AeadContext* operator->() { return &ctx_; }

 private:
  SecretKey copy_;
  AeadContext& ctx_;
};

tl::expected<Bytes, CryptoError> media_seal(const Bytes32& key, const AeadNonce& nonce, ByteView pt) {
  Bytes out(pt.size() + AEAD_TAG_LEN);
  KeyedContext ctx(key);
  if (!ctx->seal(nonce, {}, pt, out.data())) return tl::unexpected(CryptoError::voice_cipher());
  return out;
}

tl::expected<Bytes, CryptoError> media_open(const Bytes32& key, const AeadNonce& nonce, ByteView sealed) {
  // Checked before the subtraction below, which would wrap for a short input. Exactly 16 bytes
  // pass and open to an empty result if the tag verifies.
  if (sealed.size() < AEAD_TAG_LEN) return tl::unexpected(CryptoError::voice_cipher());
  Bytes out(sealed.size() - AEAD_TAG_LEN);
  KeyedContext ctx(key);
  if (!ctx->open(nonce, {}, sealed, out.data())) return tl::unexpected(CryptoError::voice_cipher());
  return out;
}

}  // namespace

// Fills all 12 bytes: the full 64-bit id in bytes 0 to 7, seq in bytes 8 to 11.
AeadNonce voice_nonce(std::uint64_t user_id, std::uint32_t seq) {
  AeadNonce n{};
  put_le(n.data(), user_id, 8);
  put_le(n.data() + 8, seq, 4);
  return n;
}

AeadNonce app_audio_nonce(std::uint32_t user_id_low, std::uint32_t seq) {
  AeadNonce n{};
  put_le(n.data(), user_id_low, 4);
  put_le(n.data() + 4, seq, 4);
  n[10] = 0x40;  // tells shared sound apart from voice and video under one key
  return n;
}

// For id 1, frame 2, fragment 3 the bytes are 01 00 00 00 02 00 00 00 03 00 80 00. Byte 10 is 0x40
// in app_audio_nonce, so these two layouts never give the same nonce.
AeadNonce video_nonce(std::uint32_t user_id_low, std::uint32_t frame_seq, std::uint16_t frag_index) {
  AeadNonce n{};
  put_le(n.data(), user_id_low, 4);
  put_le(n.data() + 4, frame_seq, 4);
  put_le(n.data() + 8, frag_index, 2);
  n[10] = 0x80;
  return n;
}

tl::expected<Bytes, CryptoError> seal_voice(const Bytes32& key, std::uint64_t user_id, std::uint32_t seq,
                                            ByteView opus_frame) {
  return media_seal(key, voice_nonce(user_id, seq), opus_frame);
}

tl::expected<Bytes, CryptoError> open_voice(const Bytes32& key, std::uint64_t user_id, std::uint32_t seq,
                                            ByteView sealed) {
  return media_open(key, voice_nonce(user_id, seq), sealed);
}

tl::expected<Bytes, CryptoError> seal_app_audio(const Bytes32& key, std::uint32_t user_id_low, std::uint32_t seq,
                                                ByteView opus_frame) {
  return media_seal(key, app_audio_nonce(user_id_low, seq), opus_frame);
}

tl::expected<Bytes, CryptoError> open_app_audio(const Bytes32& key, std::uint32_t user_id_low, std::uint32_t seq,
                                                ByteView sealed) {
  return media_open(key, app_audio_nonce(user_id_low, seq), sealed);
}

tl::expected<Bytes, CryptoError> seal_video(const Bytes32& key, std::uint32_t user_id_low, std::uint32_t frame_seq,
                                            std::uint16_t frag_index, ByteView fragment) {
  return media_seal(key, video_nonce(user_id_low, frame_seq, frag_index), fragment);
}

tl::expected<Bytes, CryptoError> open_video(const Bytes32& key, std::uint32_t user_id_low, std::uint32_t frame_seq,
                                            std::uint16_t frag_index, ByteView sealed) {
  return media_open(key, video_nonce(user_id_low, frame_seq, frag_index), sealed);
}

// The counter alone picks the nonce, so it must not repeat under one secret; the session id is
// bound only through the associated data.
HelloMac voice_hello_mac(const Bytes32& secret, std::uint64_t session_id, std::uint64_t counter) {
  AeadNonce nonce{};
  put_le(nonce.data(), counter, 8);
  std::uint8_t ad[16];
  put_le(ad, session_id, 8);
  put_le(ad + 8, counter, 8);
  HelloMac mac{};
  KeyedContext ctx(secret);
  // Sealing an empty plaintext writes the tag alone.
  if (!ctx->seal(nonce, ad, {}, mac.data())) throw std::runtime_error("ChaCha20-Poly1305 failed inside OpenSSL");
  return mac;
}

Bytes login_proof_transcript(const Bytes32& handshake_hash, ByteView token_id, ByteView nonce) {
  constexpr std::string_view label = "Ladaks/login-proof/v2";
  Bytes out;
  out.reserve(4 * 4 + label.size() + handshake_hash.size() + token_id.size() + nonce.size());
  // The length before each field keeps the borders fixed: a token "ab" with nonce "c" gives other
  // bytes than "a" with "bc". An empty field still writes four zero bytes.
  auto field = [&out](const std::uint8_t* p, std::size_t n) {
    const auto len = static_cast<std::uint32_t>(n);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
    out.insert(out.end(), p, p + n);
  };
  field(reinterpret_cast<const std::uint8_t*>(label.data()), label.size());
  field(handshake_hash.data(), handshake_hash.size());
  field(token_id.data(), token_id.size());
  field(nonce.data(), nonce.size());
  return out;
}

}  // namespace crypto
