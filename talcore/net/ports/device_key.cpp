#include "net/ports/device_key.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace net {

// The hash lives here, on the floor both the session and fedkey stand on:
// the session names tokens by it without reaching up into the key store,
// and fedkey::token_hash is this same function.
std::string token_id(std::string_view token) {
  std::array<std::uint8_t, 32> d{};
  unsigned int len = 0;
  if (EVP_Digest(token.data(), token.size(), d.data(), &len, EVP_sha256(), nullptr) != 1 || len != d.size())
    throw std::runtime_error("SHA-256 failed");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(d.size() * 2);
  for (const std::uint8_t b : d) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace net
