/*
 * Keeps registry-style values in a JSON file and serves them through the Registry and RegistryKey
 * interfaces. FileRegistry and the FileKey objects it opens share one Store, which holds the path
 * function and the writer but no values: load() rebuilds the map from disk for each operation.
 * Changes go through Store::modify(), which keeps one StoreLock across load, change and write, so
 * that two writers cannot lose each other's values. Announcements go to a separate file without
 * that lock. make_registry() adds the desktop layer on top when its schema is present.
 */
#include "linux/file_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "linux/gsettings_registry.h"
#include "platform_texts.h"

namespace platform::linux_backend {
namespace {

namespace fs = std::filesystem;
using Values = std::map<std::string, RegValue>;
// load() refuses a document without this member, so changing the name would make files already
// written unreadable.
constexpr const char* kKeyName = "Internet Settings";

PlatformError err(PlatformError::Code code, const char* text, std::string_view what) {
  return PlatformError{code, fmt::format(fmt::runtime(text), what)};
}

// Appends to the whole name instead of replacing the extension: "a.json" with ".lock" gives
// "a.json.lock", in the same folder.
fs::path sibling(const fs::path& file, const char* suffix) {
  fs::path p = file;
  p += suffix;
  return p;
}

// flock on "<file>.lock" for the scope; creates the folder when asked to.
class StoreLock {
 public:
  // A failure to create the folder is not reported here; it shows up as the failed open just
  // below, whose errno is kept for error().
  StoreLock(const fs::path& file, bool create_folder) {
    std::error_code ec;
    if (create_folder) fs::create_directories(file.parent_path(), ec);
    fd_ = ::open(sibling(file, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      // LOCK_EX blocks until the holder lets go, and a signal may cut the wait short, hence the
      // retry. The lock belongs to this one open(), so two threads of a process exclude each other
      // too, and taking it twice in one thread would wait forever.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    } else {
      errno_ = errno;
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  // Without the folder there is no lock file, and nothing to read either.
  bool held() const { return fd_ >= 0; }
  int error() const { return errno_; }

 private:
  int fd_ = -1;
  int errno_ = 0;
};

// High digit first: byte 200 gives 200 >> 4 = 12 and 200 & 15 = 8, so "c8".
std::string to_hex(const std::vector<std::uint8_t>& b) {
  static constexpr char d[] = "0123456789abcdef";
  std::string s;
  for (auto x : b) {
    s.push_back(d[x >> 4]);
    s.push_back(d[x & 15]);
  }
  return s;
}

// Accepts just what to_hex() writes: an even number of lowercase digits, so "C8" fails. An empty
// string is valid and gives no bytes. Bytes are appended to `out`, which may hold a partial result
// after a failure.
bool from_hex(const std::string& s, std::vector<std::uint8_t>& out) {
  if (s.size() % 2) return false;
  auto v = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  for (std::size_t i = 0; i < s.size(); i += 2) {
    int hi = v(s[i]), lo = v(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return true;
}

tl::expected<Values, PlatformError> load(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code ec;
    // Only a file known to be absent counts as an empty key. If it exists but won't open, or the
    // check itself fails, the caller gets an error, and modify() then stops before it could
    // replace values it never saw.
    if (!fs::exists(file, ec) && !ec) return Values{};
    return tl::unexpected(err(PlatformError::Code::RegKeyMissing, texts::kRegKeyMissing, file.string()));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  // With exceptions turned off, bad JSON comes back as a discarded value. An empty file ends up
  // there too, so it is malformed, unlike a missing one.
  auto doc = nlohmann::json::parse(ss.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains(kKeyName) || !doc[kKeyName].is_object())
    return tl::unexpected(err(PlatformError::Code::RegInvalidData, texts::kRegInvalidData, file.string()));
  Values values;
  for (const auto& [name, v] : doc[kKeyName].items()) {
    // One bad entry fails the whole load. Skipping it would drop it from the file at the next
    // write.
    if (!v.is_object() || !v.contains("type") || !v["type"].is_number_unsigned() || !v.contains("data") ||
        !v["data"].is_string())
      return tl::unexpected(err(PlatformError::Code::RegInvalidData, texts::kRegInvalidData, file.string()));
    RegValue rv;
    rv.type = v["type"].get<std::uint32_t>();
    if (!from_hex(v["data"].get<std::string>(), rv.bytes))
      return tl::unexpected(err(PlatformError::Code::RegInvalidData, texts::kRegInvalidData, file.string()));
    values[name] = std::move(rv);
  }
  return values;
}

std::string dump(const Values& values) {
  nlohmann::json key = nlohmann::json::object();
  for (const auto& [name, v] : values) key[name] = {{"type", v.type}, {"data", to_hex(v.bytes)}};
  return nlohmann::json{{kKeyName, key}}.dump(2) + "\n";
}

struct Store {
  std::function<fs::path()> file;
  AtomicWriter write;

  // Read, change, write under the lock; `change` returns false for "no change".
  template <class F>
  tl::expected<void, PlatformError> modify(F&& change) {
    // The path is asked for once, so the lock, the load and the write all concern the same file
    // even if the data folder changes meanwhile.
    const fs::path path = file();
    StoreLock lock(path, true);
    if (!lock.held()) return tl::unexpected(err(PlatformError::Code::RegIo, texts::kRegIo, std::strerror(lock.error())));
    auto values = load(path);
    if (!values) return tl::unexpected(values.error());
    // `change` runs under the lock and must not call back into the store, which would wait on
    // itself. Its error returns before the write and leaves the file as it was.
    auto changed = change(*values);
    if (!changed) return tl::unexpected(changed.error());
    if (auto w = write(path, dump(*values)); !w)
      return tl::unexpected(PlatformError{PlatformError::Code::RegIo, w.error()});
    return {};
  }
};

class FileKey final : public RegistryKey {
 public:
  explicit FileKey(std::shared_ptr<Store> store) : store_(std::move(store)) {}

  tl::expected<RegValue, PlatformError> query_value(std::string_view name) override {
    const fs::path path = store_->file();
    // Reading does not create the folder. When it is absent the lock cannot be taken, load() finds
    // no file, and the caller gets RegValueMissing.
    StoreLock lock(path, false);
    auto values = load(path);
    if (!values) return tl::unexpected(values.error());
    // Names are compared exactly, case included, unlike in the Windows registry.
    auto it = values->find(std::string(name));
    if (it == values->end())
      return tl::unexpected(err(PlatformError::Code::RegValueMissing, texts::kRegValueMissing, name));
    // The type is checked here and not in load(), so an entry with an out-of-range type cannot be
    // read but still survives changes to other values.
    if (it->second.type >= kRegTypeLimit)
      return tl::unexpected(err(PlatformError::Code::RegInvalidData, texts::kRegInvalidData, name));
    return it->second;
  }
  tl::expected<void, PlatformError> set_string(std::string_view name, std::string_view utf8) override {
    return set(name, RegValue{kRegSz, utf16le_with_nul(utf8)});
  }
  tl::expected<void, PlatformError> set_dword(std::string_view name, std::uint32_t v) override {
    // Lowest byte first, as a registry DWORD is stored: 258 becomes the bytes 2, 1, 0, 0 and
    // "02010000" in the file.
    return set(name, RegValue{kRegDword, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}});
  }
  tl::expected<void, PlatformError> delete_value(std::string_view name) override {
    return store_->modify([&](Values& values) -> tl::expected<void, PlatformError> {
      if (values.erase(std::string(name)) == 0)
        return tl::unexpected(err(PlatformError::Code::RegValueMissing, texts::kRegValueMissing, name));
      return {};
    });
  }

 private:
  tl::expected<void, PlatformError> set(std::string_view name, RegValue v) {
    return store_->modify([&](Values& values) -> tl::expected<void, PlatformError> {
      values[std::string(name)] = std::move(v);
      return {};
    });
  }
  std::shared_ptr<Store> store_;
};

class FileRegistry final : public Registry {
 public:
  explicit FileRegistry(std::shared_ptr<Store> store) : store_(std::move(store)) {}

  tl::expected<std::unique_ptr<RegistryKey>, PlatformError> open_internet_settings() override {
    const fs::path path = store_->file();
    StoreLock lock(path, false);
    // The values are used only as a check and then dropped; the key reads the file again on each
    // call.
    auto values = load(path);  // a malformed store is not opened, so never overwritten
    if (!values) return tl::unexpected(values.error());
    return std::unique_ptr<RegistryKey>(new FileKey(store_));
  }

  void internet_set_option(InternetOption option) override {
    const fs::path path = store_->file();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // One append-mode write per line keeps concurrent announcements whole.
    int fd = ::open(sibling(path, ".notify").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // The interface returns nothing, so an announcement that cannot be written is lost silently.
    if (fd < 0) return;
    const std::string line = fmt::format("{}\n", static_cast<std::uint32_t>(option));
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
  }

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace

std::unique_ptr<Registry> make_file_registry(std::function<fs::path()> file, AtomicWriter write) {
  return std::make_unique<FileRegistry>(std::make_shared<Store>(Store{std::move(file), std::move(write)}));
}

}  // namespace platform::linux_backend

namespace platform {

std::unique_ptr<Registry> make_registry(RegistryStore store) {
  auto file = linux_backend::make_file_registry(
      [folder = std::move(store.data_folder)] { return folder() / kInternetSettingsFile; },
      std::move(store.write_file));
  if (!desktop_proxy_settings()) return file;
  return linux_backend::make_gsettings_registry(std::move(file));
}

bool desktop_proxy_settings() {
  // Checked once per process, on the first call; a schema installed later is noticed after a
  // restart.
  static const bool installed = linux_backend::desktop_proxy_schema_installed();
  return installed;
}

}  // namespace platform
