#pragma once
// Loading and saving settings.json in a given folder with a given data
// protection; Settings::load and Settings::save are this with the
// application-data folder and the platform's protection. UI thread only
// (the record has one owner); the rejected-file memory below is locked so
// that tests may use several folders.
//
// Beyond the plain replace-by-rename save:
// - a file that exists but is rejected by the load (all defaults, nothing
//   written) is moved aside to "settings.json.bad" by the first save that
//   follows, with one "[start]" log line, instead of being overwritten;
// - when settings.json is missing and a parsable settings.json.tmp exists
//   (a save that got as far as the temporary file), the load takes that.

#include <filesystem>

#include "data_protection.h"
#include "state/settings/settings.h"

namespace state {

struct SettingsLoad {
  enum class Source {
    Defaults,       // no file
    File,           // settings.json
    TemporaryFile,  // settings.json.tmp, settings.json being missing
    Rejected,       // settings.json exists but was not accepted: defaults
  };
  Settings settings;
  Source source = Source::Defaults;
  int writes = 0;  // saves the migrations made during the load: 0, 1 or 2
};

// The largest settings.json a load reads. A real record of 59 keys, with
// channel passwords and overlay tiles, stays in the kilobytes; a file past
// this is treated as damaged (logged, defaults used, kept aside as
// settings.json.bad by the first save), since parsing tens of megabytes
// made every start several times slower. The same cap holds for the
// settings.json.tmp that a load may fall back on.
inline constexpr std::size_t kMaxSettingsFileBytes = 1u << 20;

std::filesystem::path settings_path(const std::filesystem::path& folder);

SettingsLoad load_settings(const std::filesystem::path& folder, const platform::DataProtection& protection);

// True when settings.json now holds `settings`. Creates the folder. Never
// writes a secret in clear: when protection fails, nothing is written.
bool save_settings(const std::filesystem::path& folder, const Settings& settings,
                   const platform::DataProtection& protection);

}  // namespace state
