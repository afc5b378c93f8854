/*
 * Sends a crash report left on disk as feedback, at most one attempt per run. The per-frame step
 * finds the file, reads it whole, sends its tail and then removes it; a missing or empty file ends
 * the attempt quietly.
 */
#include "app/crash_upload.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/app.h"

namespace app {

namespace {
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: 0xD0 >> 5 is 6, so two bytes; a stray
    // continuation byte gives 0 and is rejected.
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}
}  // namespace

std::optional<std::filesystem::path> crash_report_path() {
  const char* a = std::getenv("APPDATA");
  if (!a || !*a || !valid_utf8(a)) return std::nullopt;
  return std::filesystem::path(a) / "TALVORIN" / "crash.txt";
}

std::string last_chars(std::string_view text, std::size_t n) {
  // Walks back from the end, counting lead bytes only: for "aя" and n = 1 it passes 8F, counts D1
  // and returns both bytes of "я".
  std::size_t start = text.size(), count = 0;
  while (start > 0 && count < n) {
    --start;
    // A continuation byte belongs to the character that starts before it.
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++count;
  }
  return std::string(text.substr(start));
}

void crash_report_upload(App& app, bool connected) {
  if (app.crash_report_done || !connected) return;
  app.crash_report_done = true;
  const auto path = crash_report_path();
  if (!path) return;
  std::string text;
  {
    // The inner scope closes the stream before the removal below, since Windows refuses to delete
    // a file held open this way.
    std::ifstream in(*path, std::ios::binary);
    if (!in) return;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (text.empty()) return;
  app.send(net::cmd::Feedback{"ПК-КРАШРЕПОРТ:\n" + last_chars(text, kCrashReportChars), std::nullopt, 1});
  std::error_code ec;
  std::filesystem::remove(*path, ec);
}

}  // namespace app
