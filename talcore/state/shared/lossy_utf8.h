#pragma once
// Text from outside (file contents, file names) made valid UTF-8 for the
// parts of the program that need it. Any thread.

#include <string>
#include <string_view>

namespace state {

// The bytes as valid UTF-8: every maximal ill-formed subsequence (Unicode's
// recommended practice, as browsers and most languages replace) becomes one
// U+FFFD; valid input comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// The text without Unicode white space (the White_Space property) at either
// end; an ill-formed sequence counts as text and stops the trim.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace state
