#pragma once
// The application-data folder at start-up: settings, history, keys and the
// log live there, and a folder the program cannot make, read or write would
// otherwise show only as settings that never stick and a reconnect status.

#include <filesystem>
#include <optional>
#include <string>

namespace app {

// None when `folder` exists (made if missing), can be listed and takes a
// new file; else what failed, in words for the user.
std::optional<std::string> data_folder_problem(const std::filesystem::path& folder);

// The notice and the log line of a problem with `folder`.
std::string data_folder_notice(const std::filesystem::path& folder, const std::string& why);

}  // namespace app
