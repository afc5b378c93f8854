#pragma once
// The device key: one Ed25519 key pair per installation, kept in
// "device-key.json" in the application-data folder together with the
// hashes of the account tokens it has been bound to at the identity
// provider. One process-wide copy behind a mutex, filled on first use.
//
// Thread contract: every function may be called from any thread; the file
// is read, created and written under the copy's mutex. bind_device_key
// never holds it across its HTTP request. Asio header: network code only.
//
// Where the file is kept (and why this differs from a plain write):
//   - it holds a secret seed, so it and its temporary sibling are created
//     with mode 0600 before the first byte;
//   - only a missing file or one whose content is not a valid key file
//     makes a new key (an invalid file is first kept as "device-key.json.bad");
//     any other read error (permissions, I/O) gives a key for this run only,
//     never saved, so the file and its bindings survive for the next run.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace fedkey {

inline constexpr std::size_t kMaxBound = 16;
inline constexpr std::chrono::milliseconds kBindTimeout{8'000};
inline constexpr std::string_view kFileName = "device-key.json";
inline constexpr std::string_view kBindPath = "/auth/bind-key";

struct DeviceKeyFile {
  std::string seed;                // 64 hex digits (written in lower case)
  std::vector<std::string> bound;  // token hashes, oldest first, at most kMaxBound
  friend bool operator==(const DeviceKeyFile&, const DeviceKeyFile&) = default;
};

// Lenient reader: an object or the array [seed, bound]; missing keys take
// their defaults, unknown keys are skipped, a key given twice is an error.
// It does not judge the seed (see is_valid_seed).
tl::expected<DeviceKeyFile, std::string> parse_device_key_file(std::string_view json);
// Compact, keys in the order "seed", "bound".
std::string serialize_device_key_file(const DeviceKeyFile& file);
// Exactly 64 characters of 0-9, a-f, A-F.
bool is_valid_seed(std::string_view seed);

// data_dir()/"device-key.json".
std::filesystem::path device_key_path();

// Reads the file, or makes a new key and saves it (see the header comment
// for the error cases). Does not touch the process-wide copy.
DeviceKeyFile load_or_create();
// Atomic replacement, mode 0600; failures are silent.
void save(const DeviceKeyFile& file);

// An Ed25519 key pair derived from the stored seed on every call.
struct KeyPair {
  struct Free {
    void operator()(evp_pkey_st* k) const;
  };
  std::unique_ptr<evp_pkey_st, Free> pkey;
};
KeyPair device_key();

// 64 lower-case hex digits of the public key.
std::string device_public_key_hex();
// 128 lower-case hex digits of the RFC 8032 signature of `message`.
std::string sign_with_device_key(std::span<const std::uint8_t> message);
// SHA-256 of `token` as 64 lower-case hex digits; the raw token is never stored.
std::string token_hash(std::string_view token);

bool is_bound(std::string_view hash);
// Appends the hash unless present (then nothing is written), drops the
// oldest beyond kMaxBound, saves.
void mark_bound(std::string_view hash);

// Binds the device key to the account of `token` at the identity provider
// (POST /auth/bind-key on the web origin); no request when it is bound
// already. The error is the text for the "[auth]" log lines.
asio::awaitable<tl::expected<void, std::string>> bind_device_key(std::string token,
                                                                 std::chrono::milliseconds limit = kBindTimeout);

// Test-only: forgets the process-wide copy, as a new process would start.
void reset_for_tests();

}  // namespace fedkey
