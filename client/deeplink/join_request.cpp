/*
 * Passes one deep link between processes through a single file whose path both sides get from
 * join_request_path. The writer replaces the file whole; the taker reads it into memory under a
 * size cap, deletes it and hands the text to parse_invite. The read status decides the file's
 * fate: one that cannot be read is left alone, while an oversized one is deleted unparsed.
 */
#include "deeplink/join_request.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "appdata/private_folder.h"
#include "messages/wire.h"  // is_valid_utf8
#include "state/settings/atomic_file.h"
#include "appdata/data_dir.h"

namespace deeplink {
namespace {

// A deep link is a few hundred bytes; anything far larger is not one and
// is not worth holding in memory.
constexpr std::size_t kMaxHandOverBytes = 64 * 1024;

enum class ReadStatus { Ok, Missing, Failed, TooLarge };

ReadStatus read_bounded(const std::filesystem::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
  char buf[4096];
  ReadStatus status = ReadStatus::Ok;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = ReadStatus::Failed;
      break;
    }
    if (n == 0) break;
    // Checked before the append, so out never grows past the cap: with 61440 bytes held, a full
    // 4096-byte read lands exactly on 65536 and is kept, and one more byte gives TooLarge.
    if (out.size() + static_cast<std::size_t>(n) > kMaxHandOverBytes) {
      status = ReadStatus::TooLarge;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return status;
}

}  // namespace

std::filesystem::path join_request_path() { return state::data_dir() / "join_request"; }

void write_join_request(std::string_view text) {
  const auto path = join_request_path();
  std::error_code ec;
  appdata::create_private_folders(path.parent_path(), ec);
  (void)state::replace_file_atomically(path, text, {.mode = 0600, .before_rename = {}});
}

std::optional<InviteLink> take_join_request() {
  const auto path = join_request_path();
  std::string text;
  const ReadStatus status = read_bounded(path, text);
  if (status == ReadStatus::Missing || status == ReadStatus::Failed) return std::nullopt;
  if (status == ReadStatus::Ok && !messages::is_valid_utf8(text)) return std::nullopt;
  ::unlink(path.c_str());
  // Tested only after the unlink, so that an oversized file is not read again on later calls.
  if (status == ReadStatus::TooLarge) return std::nullopt;
  return parse_invite(text);
}

}  // namespace deeplink
