#pragma once
// The registry values behind the system proxy, in place of the Windows
// registry's per-user Internet Settings key and WinINet's change
// announcement. Values keep the registry's type numbers and byte layout
// (REG_SZ as UTF-16LE with a NUL), so the code above decodes exactly what it
// would read on Windows. Implementations are thread-safe; calls do file I/O.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform_error.h"

namespace platform {

// Registry type numbers (winnt.h).
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegDwordBigEndian = 5;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegTypeLimit = 12;  // type numbers from here on are invalid data

// InternetSetOptionW options that announce changed proxy settings.
enum class InternetOption : std::uint32_t { Refresh = 37, SettingsChanged = 39 };

struct RegValue {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const RegValue&, const RegValue&) = default;
};

// One opened key. Each call reads or writes the store anew, so values another
// process wrote meanwhile are seen.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // RegValueMissing for an absent value; RegInvalidData for a type >= 12.
  virtual tl::expected<RegValue, PlatformError> query_value(std::string_view name) = 0;
  // REG_SZ: the text as UTF-16LE with a terminating NUL.
  virtual tl::expected<void, PlatformError> set_string(std::string_view name, std::string_view utf8) = 0;
  // REG_DWORD: 4 bytes little-endian.
  virtual tl::expected<void, PlatformError> set_dword(std::string_view name, std::uint32_t value) = 0;
  // RegValueMissing when there was none.
  virtual tl::expected<void, PlatformError> delete_value(std::string_view name) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings, for
  // reading and writing; never created.
  virtual tl::expected<std::unique_ptr<RegistryKey>, PlatformError> open_internet_settings() = 0;
  // InternetSetOptionW(NULL, option, NULL, 0); the result is not reported.
  virtual void internet_set_option(InternetOption option) = 0;
};

// Where this platform's store lives and how it is written; both are the
// caller's, so the platform layer needs no data folder or file helper of
// its own.
struct RegistryStore {
  // The program's data folder, asked anew for every operation (it follows
  // the folder when that moves).
  std::function<std::filesystem::path()> data_folder;
  // Replaces a whole file atomically (the caller's one replace helper); the
  // error is a text for the user.
  std::function<tl::expected<void, std::string>(const std::filesystem::path&, std::string_view)> write_file;
};

// The store inside the data folder that stands for the Internet Settings key.
inline constexpr std::string_view kInternetSettingsFile = "registry/internet-settings.json";

// This platform's registry: on Linux the file-backed key at
// data_folder()/kInternetSettingsFile (linux/file_registry.h), followed by
// the desktop's proxy settings when their GSettings schema is installed
// (linux/gsettings_registry.h). Building it never fails; a missing or
// unreadable store shows when the key is opened.
std::unique_ptr<Registry> make_registry(RegistryStore store);

// Whether make_registry's writes reach the desktop's proxy settings (the
// schema was found once, at the first call).
bool desktop_proxy_settings();

// UTF-8 to UTF-16LE with a terminating NUL (invalid UTF-8 becomes U+FFFD).
std::vector<std::uint8_t> utf16le_with_nul(std::string_view utf8);

}  // namespace platform
