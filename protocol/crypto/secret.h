#pragma once
// Fixed-size byte arrays for key material: wiped with OPENSSL_cleanse when
// they die, so no copy of a key outlives its use on any path.

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace crypto {

// The 32-byte values of this module: keys, chaining keys, handshake hashes.
using Bytes32 = std::array<std::uint8_t, 32>;

template <std::size_t N>
class Secret {
 public:
  Secret() { bytes_.fill(0); }
  explicit Secret(const std::array<std::uint8_t, N>& from) : bytes_(from) {}
  Secret(const Secret& o) : bytes_(o.bytes_) {}
  Secret& operator=(const Secret& o) {
    bytes_ = o.bytes_;
    return *this;
  }
  ~Secret() { wipe(); }

  void wipe() { OPENSSL_cleanse(bytes_.data(), N); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::array<std::uint8_t, N>& array() { return bytes_; }
  const std::array<std::uint8_t, N>& array() const { return bytes_; }

 private:
  std::array<std::uint8_t, N> bytes_;
};

using SecretKey = Secret<32>;

}  // namespace crypto
