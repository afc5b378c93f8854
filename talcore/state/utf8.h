#pragma once
// Strict UTF-8 validation (no overlong forms, no surrogates, nothing above
// U+10FFFF), as the environment and settings readers need it. Any thread.

#include <string>
#include <string_view>

namespace state {

bool is_valid_utf8(std::string_view bytes) noexcept;

// The bytes as valid UTF-8: every maximal ill-formed subsequence (Unicode's
// recommended practice, as browsers and most languages replace) becomes one
// U+FFFD; valid input comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace state
