#pragma once
// The text form of a protected settings value: the prefix "dp1:" and the
// Base64 of the data-protection blob. Anything without the prefix is a clear
// value from an older file and is taken as it stands. UI thread (settings).

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "data_protection.h"

namespace state {

inline constexpr std::string_view kProtectedPrefix = "dp1:";

bool looks_protected(std::string_view text) noexcept;

tl::expected<std::string, platform::PlatformError> protect_text(const platform::DataProtection& protection,
                                                                std::string_view clear);

// A text without the prefix comes back unchanged; a protected one is opened,
// and a blob that cannot be opened (lost key, another account, damage, bad
// Base64) is an error, never garbage.
tl::expected<std::string, platform::PlatformError> unprotect_text(const platform::DataProtection& protection,
                                                                  std::string_view text);

}  // namespace state
