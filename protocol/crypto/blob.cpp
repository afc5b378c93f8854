/*
 * Turns one plaintext into a blob of length-prefixed encrypted chunks and back, sealing with the
 * session's sending state and opening with its receiving state. The size is worked out first, so
 * sealing fills one exact buffer, while opening walks the length fields and packs the pieces
 * together. Each chunk advances the Noise nonce counter, so blobs have to be opened in the order
 * they were sealed.
 */
#include "crypto/blob.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "crypto/crypto_texts.h"

namespace crypto {
namespace {

void put_u32le(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t get_u32le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Rounds up, and counts an empty plaintext as one chunk to match the do-while in seal_blob. With
// pieces of 65,519 bytes, n = 65,520 gives 2 chunks and a blob of 65,560 bytes.
std::size_t chunk_count(std::size_t n) { return n == 0 ? 1 : (n + BLOB_PIECE_MAX - 1) / BLOB_PIECE_MAX; }

}  // namespace

std::size_t sealed_blob_size(std::size_t n) {
  return n + (BLOB_CHUNK_HEADER + AEAD_TAG_LEN) * chunk_count(n);
}

tl::expected<Bytes, CryptoError> seal_blob(NoiseSession& session, ByteView plaintext) {
  const std::size_t n = plaintext.size();
  // The whole blob in one buffer of its exact size, each chunk encrypted in
  // place behind its length field.
  Bytes out(sealed_blob_size(n));
  std::size_t at = 0;
  std::size_t start = 0;
  do {
    const std::size_t len = std::min(BLOB_PIECE_MAX, n - start);
    auto written = session.send().encrypt_with_ad({}, plaintext.subspan(start, len), out.data() + at + BLOB_CHUNK_HEADER);
    if (!written) return tl::unexpected(written.error());
    put_u32le(out.data() + at, static_cast<std::uint32_t>(*written));
    at += BLOB_CHUNK_HEADER + *written;
    start += len;
  } while (start < n);
  return out;
}

tl::expected<Bytes, CryptoError> open_blob(NoiseSession& session, ByteView blob) {
  // The plaintext is always shorter than the blob: decrypt straight into an
  // output of the blob's size and trim it at the end.
  Bytes out(blob.size());
  std::size_t produced = 0;
  std::size_t p = 0;
  // Wipes the chunks already decrypted, so a failure in a later one leaves no plaintext in the
  // freed buffer.
  auto fail = [&](CryptoError e) -> tl::expected<Bytes, CryptoError> {
    OPENSSL_cleanse(out.data(), out.size());
    return tl::unexpected(std::move(e));
  };
  while (p < blob.size()) {
    const std::size_t left = blob.size() - p;
    if (left < BLOB_CHUNK_HEADER) return fail(CryptoError::noise(texts::BLOB_TAIL));
    const std::uint32_t c = get_u32le(blob.data() + p);
    // The header check above keeps this subtraction from wrapping, and the bound keeps subspan
    // inside the blob.
    if (c == 0 || c > left - BLOB_CHUNK_HEADER) return fail(CryptoError::noise(texts::BROKEN_CHUNK));
    auto opened = session.receive().decrypt_with_ad({}, blob.subspan(p + BLOB_CHUNK_HEADER, c), out.data() + produced);
    if (!opened) return fail(opened.error());
    produced += *opened;
    p += BLOB_CHUNK_HEADER + c;
  }
  out.resize(produced);
  return out;
}

}  // namespace crypto
