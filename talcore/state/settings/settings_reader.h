#pragma once
// The strict reader of settings.json text. Protected values come out exactly
// as they stand in the file; unprotecting them is the caller's step, once the
// whole file has been accepted. UI thread.

#include <bitset>
#include <optional>
#include <string_view>

#include "state/settings/settings.h"

namespace state {

struct ParsedSettings {
  Settings settings;
  // Which keys the file held (by position in the written order); the
  // fallbacks for missing keys are already applied to `settings`.
  std::bitset<Settings::kKeyCount> present;
};

// The file's record, or nothing when any rule is broken: not UTF-8, a
// byte-order mark, malformed JSON, anything after the value, a top-level
// value that is neither an object nor an array of at most 59 elements, a
// repeated key, a value of the wrong JSON type, an integer out of its range
// (or not an integer at all), a tile without x, y or size, a tile id that is
// not a decimal u64. Unknown keys are skipped, whatever well-formed JSON they
// hold. Inside channel_passwords and overlay_tiles the later entry wins.
std::optional<ParsedSettings> parse_settings(std::string_view text, const Settings& defaults);

}  // namespace state
