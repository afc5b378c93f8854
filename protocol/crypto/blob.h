#pragma once
// Sealed blobs: one control message per transport frame, cut into Noise
// transport messages ("chunks") of at most 65,535 bytes, each behind its
// u32 little-endian length. Called by the session task that owns the
// NoiseSession.

#include <tl/expected.hpp>

#include <cstddef>

#include "crypto/crypto_error.h"
#include "crypto/noise.h"

namespace crypto {

// The Noise bound of 65,535 bytes per transport message less the tag.
inline constexpr std::size_t BLOB_PIECE_MAX = NOISE_MAX_MESSAGE - AEAD_TAG_LEN;
inline constexpr std::size_t BLOB_CHUNK_HEADER = 4;

// The blob size for a plaintext of n bytes: n + 20 per chunk, at least one.
std::size_t sealed_blob_size(std::size_t plaintext_size);

tl::expected<Bytes, CryptoError> seal_blob(NoiseSession& session, ByteView plaintext);
// Nothing partial on failure; the caller ends the connection.
tl::expected<Bytes, CryptoError> open_blob(NoiseSession& session, ByteView blob);

}  // namespace crypto
