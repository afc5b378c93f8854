#pragma once
// A deterministic data protection for tests: the same ChaCha20-Poly1305 blob
// as the real backend, under a key made from `user` and with nonces from a
// counter, so equal call sequences give equal bytes. Two instances with
// different `user` values stand for two accounts. set_key_lost(true) makes
// every call fail the way a deleted key file does. Thread-safe.

#include <atomic>
#include <cstdint>

#include "data_protection.h"

namespace platform::fake {

class FakeDataProtection final : public DataProtection {
 public:
  explicit FakeDataProtection(std::uint8_t user = 1) : user_(user) {}

  tl::expected<std::vector<std::uint8_t>, PlatformError> protect(std::span<const std::uint8_t> clear) const override;
  tl::expected<std::vector<std::uint8_t>, PlatformError> unprotect(std::span<const std::uint8_t> blob) const override;

  void set_key_lost(bool lost) { key_lost_.store(lost); }
  int protect_calls() const { return protect_calls_.load(); }
  int unprotect_calls() const { return unprotect_calls_.load(); }

 private:
  std::uint8_t user_;
  std::atomic<bool> key_lost_{false};
  mutable std::atomic<std::uint64_t> next_nonce_{0};
  mutable std::atomic<int> protect_calls_{0};
  mutable std::atomic<int> unprotect_calls_{0};
};

}  // namespace platform::fake
