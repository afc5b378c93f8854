#pragma once
// Texts of the frame layer, exactly as the user and the log see them. The
// two English ones are the log's detail only: the user reads the cause's
// Russian words (oserr).

#include <string_view>

namespace net::texts {

inline constexpr std::string_view kBadFrameLength = "некорректная длина кадра";
inline constexpr std::string_view kEarlyEof = "early eof";
inline constexpr std::string_view kWriteZero = "failed to write whole buffer";

}  // namespace net::texts
