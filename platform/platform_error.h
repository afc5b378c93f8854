#pragma once
// The error of the platform layers: a code for callers and tests, plus the
// Russian text shown to the user. Any thread.

#include <cstdint>
#include <string>

namespace platform {

struct PlatformError {
  enum class Code : std::uint8_t {
    KeyUnavailable,  // no key file, or one that cannot be read or is malformed
    KeyCreate,       // a new key file could not be written
    Malformed,       // the protected bytes are not one of our blobs
    Rejected,        // the blob fails authentication under this user's key
    Crypto,          // the cipher library itself failed
  };
  Code code;
  std::string text;

  friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

}  // namespace platform
