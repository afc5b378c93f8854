#pragma once
// Strict UTF-8 validation (no overlong forms, no surrogates, nothing above
// U+10FFFF), as the environment and settings readers need it. Any thread.

#include <string_view>

namespace state {

bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace state
