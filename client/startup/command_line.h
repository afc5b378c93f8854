#pragma once
// The program's own command line before anything else runs: "--help" and
// "--version" answer on standard output and end the process with 0 (no
// display, no data folder, no log); a switch the program does not know is
// named on standard error and ends it with 2, as the tools do, instead of
// opening a window that ignores it.

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace startup {

// The package version the installed metadata and the man page carry.
inline constexpr std::string_view kPackageVersion = "0.1.0";
inline constexpr int kExitUsage = 2;

// The help text ("--help", "-h").
std::string help_text();
// One line: "TALVORIN 0.1.0 (сборка N)".
std::string version_line();

// `args` includes the program path (never taken for a switch). "--help"
// and "--version" win wherever they stand; otherwise the first argument
// that starts with "-" and is none of the program's switches (the two
// values after "--sign-update" and "--verify-update" are theirs, "-" among
// them) is an error. The exit code, or nothing when the program goes on.
std::optional<int> answer_command_line(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace startup
