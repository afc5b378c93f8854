/*
 * Registers the running program as a URL handler by lending the platform layer a file writer built
 * on replace_file_atomically. The async entry resolves the executable path on the calling thread
 * before the work moves to a detached one.
 */
#include "deeplink/url_scheme.h"

#include <filesystem>
#include <string>
#include <thread>

#include "state/settings/atomic_file.h"
#include "state/shared/lossy_utf8.h"
#include "url_protocol.h"

namespace deeplink {

tl::expected<void, platform::PlatformError> register_url_protocol(std::string_view exe) {
  return platform::register_url_protocol(
      exe, [](const std::filesystem::path& path, std::string_view bytes) -> tl::expected<void, std::string> {
        auto replaced = state::replace_file_atomically(path, bytes);
        if (!replaced) return tl::unexpected(replaced.error().text);
        return {};
      });
}

void register_url_protocol_async() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return;
  std::string text = state::to_valid_utf8(exe.native());
  // The closure owns the string because the detached thread outlives this call, and
  // register_url_protocol takes only a view.
  std::thread([text = std::move(text)] { (void)register_url_protocol(text); }).detach();
}

}  // namespace deeplink
