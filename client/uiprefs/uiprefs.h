#pragma once
// ui-prefs.json: the interface preference that is not a setting of the
// core, one boolean `theme_accent` (inside a channel that has a theme the
// interface takes the theme's colour). The file lies beside settings.json
// and holds exactly {"theme_accent":true} or {"theme_accent":false}, no
// blanks, no line end; it is staged beside itself and renamed over the old one
// (state::replace_file_atomically). A reader accepts any
// JSON object and looks only at that key.

#include <filesystem>
#include <system_error>

#include <tl/expected.hpp>

namespace uiprefs {

// state::data_dir()/"ui-prefs.json" (beside the settings).
std::filesystem::path path();

// theme_accent; true when the file is missing, unreadable, not JSON, not an
// object, or its "theme_accent" is not a boolean.
bool load();
bool load_from(const std::filesystem::path& file);

tl::expected<void, std::error_code> save(bool theme_accent);
tl::expected<void, std::error_code> save_to(const std::filesystem::path& file, bool theme_accent);

}  // namespace uiprefs
