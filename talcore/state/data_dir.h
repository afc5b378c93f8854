#pragma once
// The application-data folder and its subfolders. Every call reads the
// environment anew; none creates a folder (the code that writes does). Any
// thread.

#include <filesystem>
#include <optional>
#include <string_view>

namespace state {

// The environment variable `name` when it is set and valid UTF-8.
std::optional<std::string_view> utf8_env(const char* name);

// "TALVORIN" under $APPDATA when it is set and valid UTF-8, else under
// $XDG_CONFIG_HOME (absolute, valid UTF-8), else under ~/.config; "." when no
// base can be found at all.
std::filesystem::path data_dir();
// data_dir()/"chat": chat history, channel and interface preferences.
std::filesystem::path chat_dir();
// data_dir()/"dm-media": stored direct-message photos.
std::filesystem::path dm_media_dir();

}  // namespace state
