#include "appdata/private_folder.h"

#include <sys/stat.h>

#include <cerrno>

namespace appdata {

bool create_private_folders(const std::filesystem::path& folder, std::error_code& ec) {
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
  }
  return true;
}

}  // namespace appdata
