#pragma once
// The exact written form of settings.json: keys in order, two spaces per
// level, ": " after a key, "," at line ends, no line feed after the final
// "}", floats as the shortest text that reads back as the same f32 (with
// ".0" after a whole number), JSON escapes with raw UTF-8 for the rest.
// UI thread.

#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "state/settings/settings.h"

namespace state {

// Protection of one secret value; an error stops the serialisation.
using ProtectFn = std::function<tl::expected<std::string, std::string>(std::string_view clear)>;

struct SerializeError {
  std::string_view key;  // which secret could not be protected
  std::string reason;
};

// Secrets go through `protect`, except empty ones, which hold nothing to hide.
tl::expected<std::string, SerializeError> serialize_settings(const Settings& settings, const ProtectFn& protect);

// The float form alone. Infinities are written as ±FLT_MAX, so that the next
// load reads a number instead of rejecting the file over a null; NaN (which
// no file can produce) as 0.0.
std::string format_f32(float value);

// A JSON string with the quotation marks. Bytes that are not valid UTF-8
// become U+FFFD, so that the file stays loadable.
void append_json_string(std::string& out, std::string_view text);

}  // namespace state
