#pragma once
// The crash report's way to the server: on the frame in which a connection
// comes up, the text of crash.txt (in the application-data folder, written
// by the crash handlers) goes to the server as Feedback of kind 1,
// "ПК-КРАШРЕПОРТ:\n" and its last 3,480 characters, and the file is removed.
// Bytes that are not UTF-8 are sent as U+FFFD, so one bad byte never keeps
// the file (and every later report) from going. GUI thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/core_link.h"

namespace app {

inline constexpr std::size_t kCrashReportChars = 3'480;

// state::data_dir()/"crash.txt": the application-data folder of the usual
// chain ($APPDATA, $XDG_CONFIG_HOME, ~/.config, then "TALVORIN"). Read when
// the program starts, before any crash handler can need it; nothing when no
// base folder can be found.
std::optional<std::filesystem::path> crash_report_path();

// The last `n` characters (UTF-8 code points) of `text`, all of it when shorter.
std::string last_chars(std::string_view text, std::size_t n);

// Sends and removes the file at `crash_file` (nothing when it is empty,
// missing or unreadable). The caller runs it on the connection's rising edge.
void crash_report_upload(const std::filesystem::path& crash_file, const CoreLink& core);

}  // namespace app
