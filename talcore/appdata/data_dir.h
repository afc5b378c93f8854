#pragma once
// The application's folders. With $APPDATA set (tests, portable set-ups)
// every one of them is $APPDATA/TALVORIN; otherwise each is "TALVORIN" in
// its XDG base folder, so a backup or sync of the settings does not carry
// the history (up to a gigabyte) or the caches:
//   data_dir()       settings, keys, preferences   $XDG_CONFIG_HOME (~/.config)
//   user_data_dir()  chat history, downloads       $XDG_DATA_HOME   (~/.local/share)
//   state_dir()      the client log                $XDG_STATE_HOME  (~/.local/state)
//   cache_dir()      picture and link-card caches  $XDG_CACHE_HOME  (~/.cache)
// An XDG variable that is unset, empty, relative or not UTF-8 is ignored
// (the XDG rule); without HOME either the folder is ".". Every call reads
// the environment anew; none creates a folder (the code that writes does).
// Any thread.

#include <filesystem>
#include <optional>
#include <string_view>

namespace state {

// The environment variable `name` when it is set and valid UTF-8.
std::optional<std::string_view> utf8_env(const char* name);

inline constexpr std::string_view kAppFolder = "TALVORIN";

// The configuration folder: settings, keys, channel and interface
// preferences, the hand-over file and the crash reports.
std::filesystem::path data_dir();
std::filesystem::path user_data_dir();
std::filesystem::path state_dir();
std::filesystem::path cache_dir();
// user_data_dir()/"chat": chat history.
std::filesystem::path chat_dir();
// user_data_dir()/"dm-media": stored direct-message photos.
std::filesystem::path dm_media_dir();

}  // namespace state
