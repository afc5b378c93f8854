/*
 * Builds the displayed text by kind: a Noise failure's own text behind a prefix, a fixed text for
 * the voice cipher.
 */
#include "crypto/crypto_error.h"

#include <fmt/format.h>

#include "crypto/crypto_texts.h"

namespace crypto {

std::string CryptoError::display() const {
  switch (kind_) {
    case Kind::Noise: return fmt::format("noise: {}", text_);
    case Kind::VoiceCipher: return texts::VOICE_CIPHER;
  }
  return text_;
}

}  // namespace crypto
