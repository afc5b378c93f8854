/*
 * Encrypts a photo and stores it under a name derived from its id. store_photo makes the folder,
 * gets the installation's key, builds header and ciphertext in one buffer and then writes the
 * file. A new key is saved before any photo is sealed with it, so no photo is written under a key
 * that was never stored. The plain key is wiped from the buffers used here.
 */
#include "appdata/private_folder.h"
#include "dm_media/dm_media.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "crypto/aead.h"
#include "data_protection.h"
#include "state/settings/atomic_file.h"
#include "appdata/data_dir.h"

namespace dm_media {

namespace fs = std::filesystem;

namespace {

using Key = std::array<std::uint8_t, crypto::AEAD_KEY_LEN>;

// Wipes the key when it leaves scope, whichever way.
struct KeyHolder {
  Key key{};
  ~KeyHolder() { OPENSSL_cleanse(key.data(), key.size()); }
};

std::optional<std::vector<std::uint8_t>> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::string_view as_text(std::span<const std::uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

bool present(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

// Through the sibling .tmp; a failed replacement leaves no partial file.
bool write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  if (state::replace_file_atomically(path, as_text(bytes), {.mode = 0600})) return true;
  std::error_code ec;
  fs::remove(state::temporary_sibling(path), ec);
  return false;
}

// The installation's key: unprotected from .key, or made and saved there.
// A blob that does not unprotect to 32 bytes is kept aside, never
// overwritten, and this call gives nothing; the next one makes a new key.
bool load_or_create_key(const fs::path& folder, const platform::DataProtection& protection, Key& key) {
  const fs::path path = folder / kKeyFile;
  if (present(path)) {
    auto blob = read_all(path);
    // An unreadable blob stays in place, since the failure says nothing about its contents; only
    // one that was read and did not unprotect is moved aside.
    if (!blob) return false;
    auto clear = protection.unprotect(*blob);
    // The size must match exactly: a longer result would make the copy run past the key, a shorter
    // one would leave its tail zero.
    const bool good = clear && clear->size() == key.size();
    if (good) std::copy(clear->begin(), clear->end(), key.begin());
    // This is a second copy of the key outside KeyHolder, so it is wiped on the good and the bad
    // path alike.
    if (clear) OPENSSL_cleanse(clear->data(), clear->size());
    if (good) return true;
    std::error_code ec;
    fs::rename(path, folder / kBadKeyFile, ec);
    return false;
  }
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return false;
  auto blob = protection.protect(key);
  if (!blob) return false;
  return write_file(path, *blob);
}

}  // namespace

// Padded to 16 hex digits, so id 255 gives 00000000000000ff.enc.
std::string photo_file_name(std::uint64_t id) { return fmt::format("{:016x}.enc", id); }

bool store_photo(std::uint64_t id, std::span<const std::uint8_t> photo) {
  const fs::path folder = state::dm_media_dir();
  const fs::path path = folder / photo_file_name(id);
  if (present(path)) return true;  // the first stored copy of an id stays
  std::error_code ec;
  appdata::create_private_folders(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return false;

  auto protection = platform::make_data_protection();
  if (!protection) return false;
  KeyHolder holder;
  if (!load_or_create_key(folder, **protection, holder.key)) return false;

  // Each file needs a fresh nonce because the photos share one key, and ChaCha20-Poly1305 loses
  // its protection when a nonce repeats under the same key.
  crypto::AeadNonce nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return false;
  std::array<std::uint8_t, 8> ad{};
  // Least significant byte first, whatever the machine's own order: id 0x0102 gives 02 01 and six
  // zero bytes.
  for (std::size_t i = 0; i < ad.size(); ++i) ad[i] = static_cast<std::uint8_t>(id >> (8 * i));

  std::vector<std::uint8_t> file;
  file.reserve(sizeof kMagic + 1 + nonce.size() + photo.size() + crypto::AEAD_TAG_LEN);
  file.insert(file.end(), std::begin(kMagic), std::end(kMagic));
  file.push_back(kVersion);
  file.insert(file.end(), nonce.begin(), nonce.end());
  // 4 magic bytes, 1 version byte and 12 nonce bytes make this 17, so a 1000-byte photo gives a
  // file of 17 + 1000 + 16 = 1033 bytes.
  const std::size_t header = file.size();
  file.resize(header + photo.size() + crypto::AEAD_TAG_LEN);
  crypto::AeadContext aead;
  if (!aead.valid()) return false;
  aead.set_key(holder.key.data());
  const bool sealed = aead.seal(nonce, ad, photo, file.data() + header);
  // Wiped before the result is tested, so a failed seal does not skip it.
  aead.wipe_key();
  if (!sealed) return false;
  return write_file(path, file);
}

}  // namespace dm_media
