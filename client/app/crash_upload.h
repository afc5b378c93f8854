#pragma once
// The crash report's way to the server: once per run, after the connection
// is up, the text of crash.txt ($APPDATA/TALVORIN, written by the crash
// handlers) goes to the server as Feedback of kind 1, "ПК-КРАШРЕПОРТ:\n"
// and its last 3,480 characters, and the file is deleted.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app {

class App;

inline constexpr std::size_t kCrashReportChars = 3'480;

// $APPDATA/TALVORIN/crash.txt; nothing when APPDATA is missing or not UTF-8.
std::optional<std::filesystem::path> crash_report_path();

// The last `n` characters (UTF-8 code points) of `text`, all of it when shorter.
std::string last_chars(std::string_view text, std::size_t n);

// The per-frame step: does its work on the first connected frame of the run.
void crash_report_upload(App& app, bool connected);

}  // namespace app
