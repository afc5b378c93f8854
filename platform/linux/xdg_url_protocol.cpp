// The URL scheme on a freedesktop system: a desktop entry in the user's
// applications folder plus the x-scheme-handler default that xdg-mime keeps
// in mimeapps.list. xdg-mime is started directly (fork + execvp, no shell),
// so nothing in the executable path is ever interpreted as a command.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "platform_texts.h"
#include "url_protocol.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// fmt::runtime moves the format check to run time, so a malformed text throws here instead of
// failing the build.
PlatformError registration_error(std::string_view why) {
  return {PlatformError::Code::UrlRegistration, fmt::format(fmt::runtime(texts::kUrlRegistration), why)};
}

}  // namespace

// The path /opt/a$b first becomes "/opt/a\$b" and leaves as "/opt/a\\$b" %u. Control characters
// give nullopt, since a newline would end the Exec line early.
std::optional<std::string> desktop_exec_line(std::string_view exe) {
  // Inside a quoted argument ", `, $ and \ take a backslash; % is the field
  // code escape. The desktop-entry string escape then doubles every \ once
  // more, so a literal backslash in the path ends up as four.
  std::string quoted = "\"";
  for (char c : exe) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would be refused as control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::nullopt;
    if (c == '"' || c == '`' || c == '$') quoted.append("\\").push_back(c);
    else if (c == '\\') quoted.append("\\\\");
    else if (c == '%') quoted.append("%%");
    else quoted.push_back(c);
  }
  // %u stays outside the quotes so that the launcher replaces it with the URL as an argument of
  // its own.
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

// An empty or relative XDG_DATA_HOME counts as unset and falls back to HOME; only a missing or
// empty HOME is an error.
tl::expected<fs::path, PlatformError> user_applications_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "applications";
  const char* home = std::getenv("HOME");
  if (!home || !*home) return tl::unexpected(registration_error(texts::kNoKeyPath));
  return fs::path(home) / ".local" / "share" / "applications";
}

// Returns the exit code, or -1 when there is no argv, the fork or wait fails, or a signal ended
// the child. A program that can't be executed shows up as 127, from the child's _exit.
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
  // The child leaves through _exit if exec fails, so the parent's exit handlers and buffered
  // streams are not run or flushed twice.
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

// An empty string means the program succeeded and printed nothing; nullopt means it could not be
// run or did not exit with 0. Its stderr is discarded.
std::optional<std::string> program_output(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 2);
    }
    ::dup2(fds[1], 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Output past the limit is still read but dropped, so the child doesn't stall on a full pipe.
    // The size is tested before the append, so out can reach 65535 + 4096 = 69631 bytes.
    if (out.size() < (64u << 10)) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// For /usr/bin/app this looks for /usr/share/applications/talvorin.desktop. An executable whose
// folder is not named bin, such as one in a build folder, has no installed launcher.
std::optional<fs::path> installed_launcher(const fs::path& exe) {
  const fs::path bin = exe.parent_path();
  if (bin.filename() != "bin") return std::nullopt;
  const fs::path launcher = bin.parent_path() / "share" / "applications" / "talvorin.desktop";
  std::error_code ec;
  if (!fs::is_regular_file(launcher, ec)) return std::nullopt;
  return launcher;
}

// With an installed launcher nothing is written or queried. Otherwise the desktop entry goes to
// disk before xdg-mime is told to use it, so the default never names a file that is yet to be
// created.
tl::expected<void, PlatformError> register_url_protocol(std::string_view exe, const WholeFileWriter& write) {
  if (installed_launcher(fs::path(exe))) return {};
  auto entry = url_handler_desktop_entry(exe);
  if (!entry) return tl::unexpected(registration_error("путь программы содержит управляющие символы"));
  auto dir = user_applications_dir();
  if (!dir) return tl::unexpected(dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return tl::unexpected(registration_error(ec.message()));
  const fs::path file = *dir / kUrlDesktopFile;
  std::string current;
  if (std::ifstream in(file, std::ios::binary); in) current.assign(std::istreambuf_iterator<char>(in), {});
  // A file that is missing or unreadable leaves current empty, which differs from the entry and
  // leads to a write; an identical file is left untouched.
  if (current != *entry) {
    if (auto written = write(file, *entry); !written) return tl::unexpected(registration_error(written.error()));
  }
  const std::string mime = "x-scheme-handler/" + std::string(kUrlScheme);
  // A default someone chose (or an installed copy's launcher) stays.
  const auto now = program_output({"xdg-mime", "query", "default", mime});
  // Any non-blank answer ends the call with success, including our own entry from an earlier run.
  // A failed query falls through to setting the default, so a missing xdg-mime is reported there
  // with status 127.
  if (now && now->find_first_not_of(" \t\r\n") != std::string::npos) return {};
  const int status = run_program({"xdg-mime", "default", std::string(kUrlDesktopFile), mime});
  if (status != 0) return tl::unexpected(registration_error(fmt::format("xdg-mime: {}", status)));
  return {};
}

}  // namespace platform
