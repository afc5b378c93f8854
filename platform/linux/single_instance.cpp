/*
 * Uses an exclusive flock on a file named after the program to tell whether another process
 * already holds that name. The caller chooses a directory, the name is reduced to one plain file
 * name inside it, and acquiring reports whether the lock was won, is held elsewhere or could not
 * be tried. Both processes must arrive at the same directory and name to see each other.
 */
#include "single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace platform {

// Only the part after the last backslash counts, and other characters become underscores:
// "Local\my app" gives "my_app.lock".
std::filesystem::path single_instance_lock_file(const std::filesystem::path& dir, std::string_view name) {
  const auto slash = name.find_last_of('\\');
  std::string base(slash == std::string_view::npos ? name : name.substr(slash + 1));
  for (char& c : base) {
    const auto u = static_cast<unsigned char>(c);
    const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-' || u == '.';
    if (!ok) c = '_';
  }
  if (base.empty() || base == "." || base == "..") base = "_" + base;
  return dir / (base + ".lock");
}

std::filesystem::path single_instance_dir(const std::filesystem::path& fallback) {
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r == '/') return std::filesystem::path(r);
  return fallback;
}

InstanceLock acquire_single_instance(const std::filesystem::path& dir, std::string_view name) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const auto file = single_instance_lock_file(dir, name);
  // O_NOFOLLOW: a symbolic link planted in place of the lock file is not
  // followed into somebody else's file.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return InstanceLock::Unavailable;
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  // Closing the descriptor would drop the lock, so it lives until the process ends.
  if (rc == 0) return InstanceLock::Acquired;  // fd intentionally left open
  // Saved first, because close may overwrite errno.
  const int err = errno;
  ::close(fd);
  return err == EWOULDBLOCK ? InstanceLock::HeldElsewhere : InstanceLock::Unavailable;
}

}  // namespace platform
