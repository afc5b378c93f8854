#pragma once
// Sealing of media payloads (voice, shared application sound, video
// fragments) under the server's 32-byte media keys, the UDP hello MAC and the
// login-proof transcript. Pure functions: any thread may call them at once;
// each thread seals on its own AEAD context and every key copy is wiped
// before the call returns.

#include <tl/expected.hpp>

#include <array>
#include <cstdint>

#include "crypto/aead.h"
#include "crypto/crypto_error.h"
#include "crypto/secret.h"

namespace crypto {

using HelloMac = std::array<std::uint8_t, 16>;

// Nonces built from the datagram's own fields (all little-endian):
// voice: user_id (8 bytes), seq (4); shared sound: user_id low 32 bits, seq,
// 00 00 40 00; video: user_id low 32 bits, frame_seq, frag_index, 80 00.
AeadNonce voice_nonce(std::uint64_t user_id, std::uint32_t seq);
AeadNonce app_audio_nonce(std::uint32_t user_id_low, std::uint32_t seq);
AeadNonce video_nonce(std::uint32_t user_id_low, std::uint32_t frame_seq, std::uint16_t frag_index);

// Sealed payload = ciphertext followed by the 16-byte tag; opening fails with
// CryptoError::VoiceCipher when it is shorter than 16 bytes or the tag does
// not verify under this key and nonce.
tl::expected<Bytes, CryptoError> seal_voice(const Bytes32& key, std::uint64_t user_id, std::uint32_t seq,
                                            ByteView opus_frame);
tl::expected<Bytes, CryptoError> open_voice(const Bytes32& key, std::uint64_t user_id, std::uint32_t seq,
                                            ByteView sealed);
tl::expected<Bytes, CryptoError> seal_app_audio(const Bytes32& key, std::uint32_t user_id_low, std::uint32_t seq,
                                                ByteView opus_frame);
tl::expected<Bytes, CryptoError> open_app_audio(const Bytes32& key, std::uint32_t user_id_low, std::uint32_t seq,
                                                ByteView sealed);
tl::expected<Bytes, CryptoError> seal_video(const Bytes32& key, std::uint32_t user_id_low, std::uint32_t frame_seq,
                                            std::uint16_t frag_index, ByteView fragment);
tl::expected<Bytes, CryptoError> open_video(const Bytes32& key, std::uint32_t user_id_low, std::uint32_t frame_seq,
                                            std::uint16_t frag_index, ByteView sealed);

// The tag of sealing nothing under the UDP secret, with nonce counter (u64)
// followed by four zero bytes and associated data session_id, counter.
HelloMac voice_hello_mac(const Bytes32& secret, std::uint64_t session_id, std::uint64_t counter);

// Length-prefixed (u32 LE) label "Ladaks/login-proof/v2", handshake hash,
// token id and nonce: what the device key signs for a token login.
Bytes login_proof_transcript(const Bytes32& handshake_hash, ByteView token_id, ByteView nonce);

}  // namespace crypto
