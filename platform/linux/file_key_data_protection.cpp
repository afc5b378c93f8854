#include "linux/file_key_data_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "platform_texts.h"
#include "protect_blob.h"

namespace platform::linux_backend {
namespace {

namespace fs = std::filesystem;
using protect_blob::Key;

PlatformError key_unavailable(const std::string& why) {
  return {PlatformError::Code::KeyUnavailable, fmt::format(fmt::runtime(texts::kKeyUnavailable), why)};
}
PlatformError key_create_failed(const std::string& why) {
  return {PlatformError::Code::KeyCreate, fmt::format(fmt::runtime(texts::kKeyCreate), why)};
}
std::string errno_text(int e) { return std::strerror(e); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads the key; ENOENT is reported through `missing` so that protect() can
// create the file while unprotect() gives up.
tl::expected<Key, PlatformError> read_key(const fs::path& path, bool* missing) {
  *missing = false;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    int e = errno;
    if (e == ENOENT) *missing = true;
    return tl::unexpected(key_unavailable(errno_text(e)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return tl::unexpected(key_unavailable(errno_text(errno)));
  // A key another account planted, or one of the wrong size, is not ours.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size != static_cast<off_t>(protect_blob::kKeySize))
    return tl::unexpected(key_unavailable("неверный файл ключа"));
  Key key{};
  std::size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return tl::unexpected(key_unavailable(n < 0 ? errno_text(errno) : "файл ключа укорочен"));
    got += static_cast<std::size_t>(n);
  }
  return key;
}

void fsync_dir(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// Creates the key file if it is still missing. The key is written in full to
// a private temporary file and then hard-linked into place, so a second
// process racing us either wins (and we use its key) or loses; nobody ever
// sees a half-written key.
tl::expected<void, PlatformError> create_key(const fs::path& path) {
  const fs::path dir = path.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return tl::unexpected(key_create_failed(ec.message()));
  ::chmod(dir.c_str(), 0700);

  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return tl::unexpected(key_create_failed("RAND_bytes"));
  std::string tmpl = (dir / "protect.key.XXXXXX").string();
  int raw = ::mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600
  if (raw < 0) return tl::unexpected(key_create_failed(errno_text(errno)));
  Fd fd(raw);
  std::size_t put = 0;
  int write_errno = 0;
  while (write_errno == 0 && put < key.size()) {
    ssize_t n = ::write(fd.get(), key.data() + put, key.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) write_errno = errno;
    else if (n == 0) write_errno = EIO;
    else put += static_cast<std::size_t>(n);
  }
  if (write_errno == 0 && ::fsync(fd.get()) != 0) write_errno = errno;
  const bool ok = write_errno == 0;
  int link_errno = 0;
  if (ok && ::link(tmpl.c_str(), path.c_str()) != 0) link_errno = errno;
  ::unlink(tmpl.c_str());
  std::fill(key.begin(), key.end(), 0);
  if (!ok) return tl::unexpected(key_create_failed(errno_text(write_errno)));
  if (link_errno != 0 && link_errno != EEXIST) return tl::unexpected(key_create_failed(errno_text(link_errno)));
  fsync_dir(dir);
  return {};
}

// The key's folder is ours alone: one that exists open to others (made by
// hand, by an older build, or restored from a copy) goes back to owner-only
// when the protection is set up, not only when a key is first made. A folder
// of another user, or one that cannot be changed, is left as it is; reading
// the key then decides.
void tighten_key_folder(const fs::path& dir) {
  struct stat st{};
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  if ((st.st_mode & 07777) != 0700) (void)::chmod(dir.c_str(), 0700);
}

class FileKeyDataProtection final : public DataProtection {
 public:
  explicit FileKeyDataProtection(fs::path key_file) : key_file_(std::move(key_file)) {
    tighten_key_folder(key_file_.parent_path());
  }

  tl::expected<std::vector<std::uint8_t>, PlatformError> protect(std::span<const std::uint8_t> clear) const override {
    bool missing = false;
    auto key = read_key(key_file_, &missing);
    if (!key && missing) {
      if (auto made = create_key(key_file_); !made) return tl::unexpected(made.error());
      key = read_key(key_file_, &missing);
    }
    if (!key) return tl::unexpected(key.error());
    protect_blob::Nonce nonce{};
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
      return tl::unexpected(PlatformError{PlatformError::Code::Crypto,
                                          fmt::format(fmt::runtime(texts::kCrypto), "RAND_bytes")});
    auto out = protect_blob::seal(*key, nonce, clear);
    std::fill(key->begin(), key->end(), 0);
    return out;
  }

  tl::expected<std::vector<std::uint8_t>, PlatformError> unprotect(std::span<const std::uint8_t> blob) const override {
    bool missing = false;
    auto key = read_key(key_file_, &missing);
    if (!key) return tl::unexpected(key.error());
    auto out = protect_blob::open(*key, blob);
    std::fill(key->begin(), key->end(), 0);
    return out;
  }

 private:
  fs::path key_file_;
};

}  // namespace

tl::expected<fs::path, PlatformError> default_key_path() {
  // XDG: a relative XDG_DATA_HOME is invalid and must be ignored.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  fs::path base;
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return tl::unexpected(key_unavailable(texts::kNoKeyPath));
    base = fs::path(home) / ".local" / "share";
  }
  return base / "TALVORIN" / "protect.key";
}

std::unique_ptr<DataProtection> make_file_key_data_protection(fs::path key_file) {
  return std::make_unique<FileKeyDataProtection>(std::move(key_file));
}

}  // namespace platform::linux_backend

namespace platform {

tl::expected<std::unique_ptr<DataProtection>, PlatformError> make_data_protection() {
  auto path = linux_backend::default_key_path();
  if (!path) return tl::unexpected(path.error());
  return linux_backend::make_file_key_data_protection(std::move(*path));
}

}  // namespace platform
