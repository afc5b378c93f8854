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
    // Registry (the per-user Internet Settings store).
    RegKeyMissing,    // the key cannot be opened (it is never created)
    RegValueMissing,  // no such value
    RegInvalidData,   // a stored value or the store itself is malformed
    RegIo,            // the store could not be read or written
    // Desktop integration (URL scheme, keyboard hook, tray icon).
    UrlRegistration,  // the scheme handler could not be written or set
    HookUnavailable,  // no display, or it cannot report raw key events
    TrayUnavailable,  // no session bus or no tray host
    // Audio devices (the sound server and its streams).
    AudioServer,  // no connection to the sound server, or it went away
    AudioDevice,  // no such device, or it cannot do what was asked
    AudioStream,  // a stream could not be built, started or kept running
    // File choosers.
    DialogUnavailable,  // no chooser program (zenity) to run
    DialogFailed,       // the chooser ran but failed (no display, bad arguments)
  };
  Code code;
  std::string text;

  friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

}  // namespace platform
