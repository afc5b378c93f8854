#include "appdata/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace appdata {
namespace {

// An existing folder of ours that a umask, an older build or a copy left
// open to others goes back to owner-only. Someone else's folder, or one we
// cannot change (a read-only mount), stays as it is: the folder is still
// usable, and no caller would do better with an error.
void tighten_private_folder(const std::filesystem::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  if ((st.st_mode & 07777) == 0700) return;
  (void)::chmod(p.c_str(), 0700);
}

// `p` lies at or below `root` (component by component, as written).
bool private_folder_within(const std::filesystem::path& p, const std::filesystem::path& root) {
  if (root.empty()) return false;
  auto r = root.begin();
  for (auto it = p.begin(); r != root.end(); ++it, ++r) {
    if (it == p.end() || *it != *r) return false;
  }
  return true;
}

}  // namespace

bool create_private_folders(const std::filesystem::path& folder, std::error_code& ec,
                            const std::filesystem::path& owned_from) {
  namespace fs = std::filesystem;
  ec.clear();
  if (folder.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  fs::path prefix;
  for (const fs::path& part : folder) {
    prefix /= part;
    if (part == prefix.root_path() || part == prefix.root_name() || part == prefix.root_directory()) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) {
      // The umask may have taken bits off (or a umask of 0 left none off,
      // which mkdir's 0700 already covers); set the mode exactly so the
      // owner can also write into what was just made.
      if (::chmod(prefix.c_str(), 0700) != 0) {
        ec = std::error_code(errno, std::generic_category());
        return false;
      }
      continue;
    }
    const int err = errno;
    if (err != EEXIST) {
      ec = std::error_code(err, std::generic_category());
      return false;
    }
    if (!fs::is_directory(prefix, ec)) {
      if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
      return false;
    }
    if (prefix == folder || private_folder_within(prefix, owned_from)) tighten_private_folder(prefix);
  }
  return true;
}

}  // namespace appdata
