#pragma once
// The program's build number: the start-up banner and the crash headers.

#include <cstdint>

namespace startup {

inline constexpr std::uint32_t BUILD_NUMBER = 186;

}  // namespace startup
