#pragma once
// The local store of direct-message photos: each shown photo written once,
// encrypted, to the dm-media folder; nothing reads them back. GUI thread
// (blocking file I/O of one photo).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace dm_media {

// File layout: magic, version, a random 12-byte nonce, then the photo
// sealed with ChaCha20-Poly1305 (ciphertext and 16-byte tag) under the
// installation's key; the photo id (8 bytes, little-endian) is the
// associated data, so a file renamed to another id does not open.
inline constexpr char kMagic[4] = {'T', 'D', 'M', 'P'};
inline constexpr std::uint8_t kVersion = 1;
// The key: 32 random bytes, kept only as a data-protection blob.
inline constexpr const char* kKeyFile = ".key";
inline constexpr const char* kBadKeyFile = ".key.bad";

// "{id:016x}.enc".
std::string photo_file_name(std::uint64_t id);

// True when the photo's file exists afterwards (already there, or written
// now); false when the folder cannot be made, the key cannot be made,
// saved or read back (a .key that does not unprotect is kept aside as
// .key.bad), or the file cannot be written. Nothing is written on false.
bool store_photo(std::uint64_t id, std::span<const std::uint8_t> photo);

}  // namespace dm_media
