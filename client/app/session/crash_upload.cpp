#include "app/session/crash_upload.h"

#include <fstream>
#include <iterator>

#include "appdata/data_dir.h"
#include "state/shared/lossy_utf8.h"

namespace app {

std::optional<std::filesystem::path> crash_report_path() {
  const std::filesystem::path dir = state::data_dir();
  if (dir == ".") return std::nullopt;  // no base folder at all
  return dir / "crash.txt";
}

std::string last_chars(std::string_view text, std::size_t n) {
  std::size_t start = text.size(), count = 0;
  while (start > 0 && count < n) {
    --start;
    // A continuation byte belongs to the character that starts before it.
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++count;
  }
  return std::string(text.substr(start));
}

void crash_report_upload(const std::filesystem::path& crash_file, const CoreLink& core) {
  if (crash_file.empty()) return;
  std::string bytes;
  {
    std::ifstream in(crash_file, std::ios::binary);
    if (!in) return;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return;
  }
  // Decoded first, so the tail is cut on whole characters of valid text.
  const std::string text = state::to_valid_utf8(bytes);
  core.send(net::cmd::Feedback{"ПК-КРАШРЕПОРТ:\n" + last_chars(text, kCrashReportChars), std::nullopt, 1});
  // Removed even when the command was dropped: a report is tried once.
  std::error_code ec;
  std::filesystem::remove(crash_file, ec);
}

}  // namespace app
