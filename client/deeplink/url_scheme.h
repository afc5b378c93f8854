#pragma once
// Start-up's registration of the "talvorin" URL scheme, pointing at the
// program that runs now. It runs on its own unnamed thread that nobody waits
// for; every failure is silent (links then simply do not open the client).

#include <string_view>

#include <tl/expected.hpp>

#include "platform_error.h"

namespace deeplink {

// The thread body: desktop entry plus xdg-mime default, through the one
// atomic-replace helper. The result is for tests; start-up ignores it.
tl::expected<void, platform::PlatformError> register_url_protocol(std::string_view exe);

// Finds the running executable (/proc/self/exe); when that fails nothing
// happens. Otherwise starts and detaches the registration thread and returns
// at once. A thread that cannot be created is an internal fault (throws).
void register_url_protocol_async();

}  // namespace deeplink
