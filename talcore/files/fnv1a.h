#pragma once
// FNV-1a 64 over whole contents (uploads, received files, maps, updates):
// the `hash` of the transfer messages. Pure, any thread.

#include <cstdint>
#include <span>

namespace files {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;

// Continues a running hash; start from kFnvOffsetBasis.
constexpr std::uint64_t fnv1a64_update(std::uint64_t hash, std::span<const std::uint8_t> bytes) noexcept {
  for (std::uint8_t b : bytes) {
    hash ^= b;
    hash *= kFnvPrime;  // modulo 2^64 by unsigned wrap-around
  }
  return hash;
}

constexpr std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes) noexcept {
  return fnv1a64_update(kFnvOffsetBasis, bytes);
}

}  // namespace files
