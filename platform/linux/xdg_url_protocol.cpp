// The URL scheme on a freedesktop system: a desktop entry in the user's
// applications folder plus the x-scheme-handler default that xdg-mime keeps
// in mimeapps.list. xdg-mime is started directly (fork + execvp, no shell),
// so nothing in the executable path is ever interpreted as a command.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "platform_texts.h"
#include "url_protocol.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

PlatformError registration_error(std::string_view why) {
  return {PlatformError::Code::UrlRegistration, fmt::format(fmt::runtime(texts::kUrlRegistration), why)};
}

}  // namespace

std::optional<std::string> desktop_exec_line(std::string_view exe) {
  // Inside a quoted argument ", `, $ and \ take a backslash; % is the field
  // code escape. The desktop-entry string escape then doubles every \ once
  // more, so a literal backslash in the path ends up as four.
  std::string quoted = "\"";
  for (char c : exe) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::nullopt;
    if (c == '"' || c == '`' || c == '$') quoted.append("\\").push_back(c);
    else if (c == '\\') quoted.append("\\\\");
    else if (c == '%') quoted.append("%%");
    else quoted.push_back(c);
  }
  quoted += "\" %u";
  std::string line;
  for (char c : quoted) {
    if (c == '\\') line.append("\\\\");
    else line.push_back(c);
  }
  return line;
}

std::optional<std::string> url_handler_desktop_entry(std::string_view exe) {
  auto exec = desktop_exec_line(exe);
  if (!exec) return std::nullopt;
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Ладакс\n"
      "Comment=URL:Ладакс Protocol\n"
      "Exec={}\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType=x-scheme-handler/{};\n",
      *exec, kUrlScheme);
}

tl::expected<fs::path, PlatformError> user_applications_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "applications";
  const char* home = std::getenv("HOME");
  if (!home || !*home) return tl::unexpected(registration_error(texts::kNoKeyPath));
  return fs::path(home) / ".local" / "share" / "applications";
}

int run_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  // Everything the child needs is prepared before the fork: after it, only
  // async-signal-safe calls until exec.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

tl::expected<void, PlatformError> register_url_protocol(std::string_view exe, const WholeFileWriter& write) {
  auto entry = url_handler_desktop_entry(exe);
  if (!entry) return tl::unexpected(registration_error("путь программы содержит управляющие символы"));
  auto dir = user_applications_dir();
  if (!dir) return tl::unexpected(dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return tl::unexpected(registration_error(ec.message()));
  if (auto written = write(*dir / kUrlDesktopFile, *entry); !written)
    return tl::unexpected(registration_error(written.error()));
  const int status = run_program({"xdg-mime", "default", std::string(kUrlDesktopFile),
                                  "x-scheme-handler/" + std::string(kUrlScheme)});
  if (status != 0) return tl::unexpected(registration_error(fmt::format("xdg-mime: {}", status)));
  return {};
}

}  // namespace platform
