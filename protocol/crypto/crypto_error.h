#pragma once
// The error of the Noise, blob and media-sealing operations.

#include <cstdint>
#include <string>

namespace crypto {

class CryptoError {
 public:
  enum class Kind : std::uint8_t { Noise, VoiceCipher };

  static CryptoError noise(std::string text) { return CryptoError(Kind::Noise, std::move(text)); }
  static CryptoError voice_cipher() { return CryptoError(Kind::VoiceCipher, {}); }

  Kind kind() const { return kind_; }
  // The Noise failure's own text; empty for VoiceCipher.
  const std::string& text() const { return text_; }

  // "noise: {}" or "ошибка шифрования голоса".
  std::string display() const;

  friend bool operator==(const CryptoError&, const CryptoError&) = default;

 private:
  CryptoError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}

  Kind kind_;
  std::string text_;
};

}  // namespace crypto
