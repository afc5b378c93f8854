/*
 * Tests the data folder by using it: creates it, opens a listing, then writes one byte to a probe
 * file and deletes it. The first step that fails ends the check, and its error code becomes the
 * reason text, which data_folder_notice puts in brackets after the path.
 */
#include "app/session/data_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "appdata/private_folder.h"

namespace app {

namespace {

std::string data_folder_reason(const std::error_code& ec) {
  // Only the number is compared, so filesystem codes and a wrapped errno meet the same cases:
  // EROFS from open gives "диск только для чтения".
  switch (static_cast<std::errc>(ec.value())) {
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted: return "нет доступа";
    case std::errc::not_a_directory: return "на пути к ней лежит файл";
    case std::errc::read_only_file_system: return "диск только для чтения";
    case std::errc::no_space_on_device: return "нет места на диске";
    default: return ec.message();
  }
}

}  // namespace

std::optional<std::string> data_folder_problem(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!appdata::create_private_folders(folder, ec, folder)) return data_folder_reason(ec);
  std::filesystem::directory_iterator listing(folder, ec);
  if (ec) return data_folder_reason(ec);
  // A probe file: the folder's mode alone does not say whether this user
  // (or a read-only mount) lets a file be made there.
  const std::filesystem::path probe = folder / ".write-check";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return data_folder_reason(std::error_code(errno, std::generic_category()));
  const bool written = ::write(fd, "1", 1) == 1;
  // Kept before close and unlink, which may overwrite errno.
  const int write_errno = errno;
  ::close(fd);
  ::unlink(probe.c_str());
  if (!written) return data_folder_reason(std::error_code(write_errno, std::generic_category()));
  return std::nullopt;
}

std::string data_folder_notice(const std::filesystem::path& folder, const std::string& why) {
  return "Папка данных недоступна: " + folder.string() + " (" + why + ")";
}

}  // namespace app
