#pragma once
// Per-user data protection, in place of the Windows data-protection API: bytes
// protected here can be turned back only by the same user account on the same
// machine. Implementations are thread-safe; calls do file I/O, so keep them off
// real-time threads.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <tl/expected.hpp>

#include "platform_error.h"

namespace platform {

class DataProtection {
 public:
  virtual ~DataProtection() = default;

  // Seals `clear` for the current user. Never returns clear text: on any
  // fault the result is an error, and the caller must not write the value.
  virtual tl::expected<std::vector<std::uint8_t>, PlatformError> protect(
      std::span<const std::uint8_t> clear) const = 0;

  // Reverses protect(). Another user's, another machine's or a damaged blob
  // gives an error, never garbage.
  virtual tl::expected<std::vector<std::uint8_t>, PlatformError> unprotect(
      std::span<const std::uint8_t> blob) const = 0;
};

// The backend of this platform with its default key location.
tl::expected<std::unique_ptr<DataProtection>, PlatformError> make_data_protection();

}  // namespace platform
