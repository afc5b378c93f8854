/*
 * Picks, creates and checks a per-user folder and writes new files into it. The base path comes
 * from the environment, and ensure_private_dir makes the folder and hands it to open_checked_dir,
 * which judges an open descriptor rather than a path. write_private_file repeats that check for
 * each file and keeps the descriptor, so creating and removing the file both act on the folder
 * that was checked. Refusals return nullopt or false, with the reason in `why` when the caller
 * passed one.
 */
#include "chat/private_media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace chat {

namespace fs = std::filesystem;

namespace {

void say(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

// A relative or empty value counts as unset, so the folder never depends on the working directory.
const char* absolute_env(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '/' ? v : nullptr;
}

// Opens the folder itself (never through a link in its last component) and
// checks what the descriptor names, so a swap between check and use cannot
// slip another folder in. -1 on refusal.
int open_checked_dir(const fs::path& dir, std::string* why) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved first because lstat may overwrite errno. The lstat only chooses the message; the
    // refusal already stands.
    const int err = errno;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      say(why, "private folder is a symbolic link: " + dir.string());
    else
      say(why, "private folder cannot be opened: " + dir.string() + ": " + std::strerror(err));
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    say(why, "private folder is not a directory: " + dir.string());
    ::close(fd);
    return -1;
  }
  if (st.st_uid != ::geteuid()) {
    say(why, "private folder belongs to another user: " + dir.string());
    ::close(fd);
    return -1;
  }
  // Any group or other bit refuses the folder: 0750 & 077 leaves 050, while 0700 leaves 0.
  if ((st.st_mode & 077) != 0) {
    say(why, "private folder is open to other users: " + dir.string());
    ::close(fd);
    return -1;
  }
  return fd;
}

// A NUL is refused because c_str() would end the name there and a shorter name would be created.
bool plain_base_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\0') return false;
  return true;
}

}  // namespace

fs::path private_media_base() {
  if (const char* r = absolute_env("XDG_RUNTIME_DIR")) return fs::path(r) / kPrivateFolderName;
  if (const char* c = absolute_env("XDG_CACHE_HOME")) return fs::path(c) / kPrivateFolderName;
  if (const char* h = absolute_env("HOME")) return fs::path(h) / ".cache" / kPrivateFolderName;
  return {};
}

std::optional<fs::path> ensure_private_dir(const fs::path& dir, std::string* why) {
  if (dir.empty()) {
    say(why, "no private folder: XDG_RUNTIME_DIR, XDG_CACHE_HOME and HOME are unset");
    return std::nullopt;
  }
  std::error_code ec;
  // The error code is not read: if a parent is still missing, mkdir fails next and reports it.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  // mkdir applies the umask, which can only take rights away from 0700.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    say(why, "private folder cannot be made: " + dir.string() + ": " + std::strerror(errno));
    return std::nullopt;
  }
  // EEXIST passes the mkdir test whatever has that name, so this check decides about things that
  // already existed.
  const int fd = open_checked_dir(dir, why);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return dir;
}

std::optional<fs::path> private_media_dir(std::string* why) { return ensure_private_dir(private_media_base(), why); }

bool write_private_file(const fs::path& dir, std::string_view name, std::span<const std::uint8_t> bytes,
                        std::string* why) {
  if (!plain_base_name(name)) {
    say(why, "not a plain file name: " + std::string(name));
    return false;
  }
  const int dfd = open_checked_dir(dir, why);
  if (dfd < 0) return false;
  const std::string n(name);
  const int fd = ::openat(dfd, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    say(why, "file cannot be created: " + (dir / n).string() + ": " + std::strerror(errno));
    ::close(dfd);
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal that interrupts the write before any byte is taken is no failure; the same range is
    // tried again.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      say(why, "file cannot be written: " + (dir / n).string() + ": " + std::strerror(errno));
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  // Some file systems report a write error only at close, so that fails too. An earlier message is
  // kept.
  if (::close(fd) != 0 && ok) {
    ok = false;
    say(why, "file cannot be written: " + (dir / n).string() + ": " + std::strerror(errno));
  }
  // O_EXCL proved that this call created the file, so the removal cannot hit an older one.
  if (!ok) ::unlinkat(dfd, n.c_str(), 0);
  ::close(dfd);
  return ok;
}

}  // namespace chat
