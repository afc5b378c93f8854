#pragma once
// The tags that open client-log lines, one name per source. Callers write
// fmt::format("{} ...", clientlog::tags::kStart).

#include <string_view>

namespace clientlog::tags {

inline constexpr std::string_view kStart = "[start]";
inline constexpr std::string_view kNet = "[net]";
inline constexpr std::string_view kAuth = "[auth]";
inline constexpr std::string_view kAudio = "[audio]";
inline constexpr std::string_view kMix = "[mix]";
inline constexpr std::string_view kDsp = "[dsp]";
inline constexpr std::string_view kUpdate = "[update]";

}  // namespace clientlog::tags
