#pragma once
// ChaCha20-Poly1305 (RFC 8439) on OpenSSL 3: 32-byte key, 12-byte nonce,
// associated data, 16-byte tag appended to the ciphertext.
//
// AeadContext keeps one OpenSSL context with its cipher fetched once, so a
// message costs a nonce set-up and the cipher itself, not a context
// allocation and a provider look-up. One context belongs to one thread at a
// time; aead_thread_context() hands each thread its own for call sites that
// change keys from call to call (media, the hello MAC).

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "messages/wire.h"  // Bytes, ByteView

namespace crypto {

inline constexpr std::size_t AEAD_KEY_LEN = 32;
inline constexpr std::size_t AEAD_NONCE_LEN = 12;
inline constexpr std::size_t AEAD_TAG_LEN = 16;

using AeadNonce = std::array<std::uint8_t, AEAD_NONCE_LEN>;
using messages::ByteView;
using messages::Bytes;

class AeadContext {
 public:
  AeadContext();
  ~AeadContext();  // frees the context; OpenSSL cleanses its key state
  AeadContext(AeadContext&& o) noexcept : ctx_(o.ctx_) { o.ctx_ = nullptr; }
  AeadContext& operator=(AeadContext&& o) noexcept;
  AeadContext(const AeadContext&) = delete;
  AeadContext& operator=(const AeadContext&) = delete;

  // False when OpenSSL could not give a context (out of memory).
  bool valid() const { return ctx_ != nullptr; }

  void set_key(const std::uint8_t* key);
  // Overwrites the key held inside the context with zeros.
  void wipe_key();

  // Writes pt.size() + 16 bytes at out (ciphertext, then tag). out may equal
  // pt.data(). False only on an internal OpenSSL failure.
  bool seal(const AeadNonce& nonce, ByteView ad, ByteView pt, std::uint8_t* out);
  // Needs sealed.size() >= 16; writes sealed.size() - 16 bytes at out, which
  // hold no meaning when the tag does not verify (the return is false).
  bool open(const AeadNonce& nonce, ByteView ad, ByteView sealed, std::uint8_t* out);

 private:
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

// This thread's context, created on first use.
AeadContext& aead_thread_context();

// One-shot forms on the thread's context; the key stays in the context only
// for the call. aead_open gives nullopt for an input shorter than the tag or
// a tag that does not verify.
Bytes aead_seal(const std::array<std::uint8_t, AEAD_KEY_LEN>& key, const AeadNonce& nonce, ByteView ad, ByteView pt);
std::optional<Bytes> aead_open(const std::array<std::uint8_t, AEAD_KEY_LEN>& key, const AeadNonce& nonce,
                               ByteView ad, ByteView sealed);

}  // namespace crypto
