/*
 * Stages new content in a sibling file, makes it durable and then renames it over the target. The
 * order matters: the data must reach the disk before the rename, or a power cut could leave the
 * new name on incomplete content. The folder is synced last, because the rename itself is a change
 * to the folder. Failed system calls up to and including the rename come back as a FileError with
 * their errno.
 */
#include "state/settings/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "state/settings/settings_texts.h"

namespace state {
namespace {

namespace fs = std::filesystem;

FileError error_of(const char* text, const fs::path& path, int e) {
  return FileError{e, fmt::format(fmt::runtime(text), path.filename().string(), std::strerror(e))};
}

}  // namespace

fs::path temporary_sibling(const fs::path& target) {
  fs::path tmp = target;
  tmp += ".tmp";
  return tmp;
}

void fsync_folder(const fs::path& folder) noexcept {
  // A bare file name has an empty parent path, which open would refuse; it means the current
  // folder.
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failure here is silent: the rename has already taken place, so the new content is visible
  // either way.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

tl::expected<void, FileError> replace_file_atomically(const fs::path& target, std::string_view bytes,
                                                      const ReplaceOptions& options) {
  const fs::path tmp = temporary_sibling(target);
  // O_TRUNC discards a left-over temporary file's content, and O_NOFOLLOW makes the open fail if
  // the name is a symbolic link.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, options.mode);
  if (fd < 0) return tl::unexpected(error_of(texts::kWriteFailed, tmp, errno));
  // O_CREAT leaves the mode of a file that was already there (a left-over
  // temporary file): narrow it before writing anything.
  if (::fchmod(fd, options.mode) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return tl::unexpected(error_of(texts::kWriteFailed, tmp, e));
  }
  std::size_t put = 0;
  while (put < bytes.size()) {
    // write may accept only part of the data, so put advances by what was taken and the loop sends
    // the rest.
    ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so EIO stands in for it.
      int e = n < 0 ? errno : EIO;
      ::close(fd);
      return tl::unexpected(error_of(texts::kWriteFailed, tmp, e));
    }
    put += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return tl::unexpected(error_of(texts::kWriteFailed, tmp, e));
  }
  // Some file systems report a delayed write error only at close, so its result is checked before
  // the target is replaced.
  if (::close(fd) != 0) return tl::unexpected(error_of(texts::kWriteFailed, tmp, errno));

  if (options.before_rename) {
    if (auto ready = options.before_rename(); !ready) return tl::unexpected(ready.error());
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) return tl::unexpected(error_of(texts::kReplaceFailed, target, errno));
  fsync_folder(target.parent_path());
  return {};
}

}  // namespace state
