#pragma once
// Linux data protection: ChaCha20-Poly1305 under a random 32-byte key kept in
// a file of mode 0600 that only this user can read, outside the application
// data folder. protect() creates the key on first use; unprotect() never does
// (a missing key means the old values are gone, not that new ones are fine).
// Thread-safe: the key file is read on every call, nothing is cached.

#include <filesystem>
#include <memory>

#include <tl/expected.hpp>

#include "data_protection.h"

namespace platform::linux_backend {

// $XDG_DATA_HOME/TALVORIN/protect.key, else ~/.local/share/TALVORIN/protect.key.
tl::expected<std::filesystem::path, PlatformError> default_key_path();

std::unique_ptr<DataProtection> make_file_key_data_protection(std::filesystem::path key_file);

}  // namespace platform::linux_backend
