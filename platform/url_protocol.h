#pragma once
// Registration of the "talvorin" URL scheme for the current user, in place of
// the Windows per-user software classes: on Linux a desktop entry whose Exec
// line passes the link as one argument (%u), named the default handler of
// x-scheme-handler/talvorin through xdg-mime. Blocking (file I/O and one child
// process); run it off the GUI thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform_error.h"

namespace platform {

inline constexpr std::string_view kUrlScheme = "talvorin";
inline constexpr std::string_view kUrlDesktopFile = "talvorin-url-handler.desktop";

// The Exec value for `exe`: the path as one quoted argument, then %u.
// Quoting follows the desktop-entry rules (", `, $ and \ escaped inside the
// quotes, % doubled, then the string-level escape of \). A path with control
// characters cannot be expressed and gives nothing.
std::optional<std::string> desktop_exec_line(std::string_view exe);

// The whole desktop entry for `exe`.
std::optional<std::string> url_handler_desktop_entry(std::string_view exe);

// $XDG_DATA_HOME/applications, else ~/.local/share/applications.
tl::expected<std::filesystem::path, PlatformError> user_applications_dir();

// Runs `argv[0]` found through PATH with these arguments (no shell), stdin
// from /dev/null, stdout and stderr discarded, and waits for it. The exit
// status, or -1 when it could not be started.
int run_program(const std::vector<std::string>& argv);

// Replaces a whole file atomically (the caller's one helper); the error is a
// text for the log.
using WholeFileWriter =
    std::function<tl::expected<void, std::string>(const std::filesystem::path&, std::string_view)>;

// The same, standard output captured (at most 64 KiB); nothing when it could
// not be started or did not exit with 0.
std::optional<std::string> program_output(const std::vector<std::string>& argv);

// The installed launcher of a copy at `exe`: `exe` is "<prefix>/bin/<name>"
// and "<prefix>/share/applications/talvorin.desktop" exists. That launcher
// is the URL handler of an installed copy.
std::optional<std::filesystem::path> installed_launcher(const std::filesystem::path& exe);

// For a copy that is not installed (a build tree): writes the desktop entry
// through `write` when its content differs from what is there, and names it
// the default handler of x-scheme-handler/talvorin through xdg-mime only
// when no handler is the default yet (a handler the user or an installed
// copy set stays). An installed copy writes nothing and sets nothing, so no
// entry ever points into a build tree on its behalf. Errors are returned for
// tests; the program itself ignores them.
tl::expected<void, PlatformError> register_url_protocol(std::string_view exe, const WholeFileWriter& write);

}  // namespace platform
