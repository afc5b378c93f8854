#pragma once
// The sealed form shared by the data-protection backends: one version byte,
// a 12-byte nonce, the ChaCha20-Poly1305 (RFC 8439) ciphertext and its 16-byte
// tag. The associated data names the purpose, so a blob sealed under the same
// key for something else does not open here. Internal to the platform library.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform_error.h"

namespace platform::protect_blob {

inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kOverhead = 1 + kNonceSize + kTagSize;
inline constexpr std::string_view kAssociatedData = "TALVORIN data protection v1";

using Key = std::array<std::uint8_t, kKeySize>;
using Nonce = std::array<std::uint8_t, kNonceSize>;

tl::expected<std::vector<std::uint8_t>, PlatformError> seal(const Key& key, const Nonce& nonce,
                                                             std::span<const std::uint8_t> clear);
tl::expected<std::vector<std::uint8_t>, PlatformError> open(const Key& key, std::span<const std::uint8_t> blob);

}  // namespace platform::protect_blob
