#pragma once
// The interface's one HTTP client (link-preview pages and thumbnails): 8 s
// for a whole request and the User-Agent "Ladaks/1.0". Built on first use
// and shared by every thread; the core's own requests build their own.

#include "httpc/http_client.h"

namespace httpc {

inline constexpr char kUserAgent[] = "Ladaks/1.0";
inline constexpr std::chrono::milliseconds kTimeout{8'000};

// The shared client, or null when it could not be built (then for the whole
// run: a failed build is not retried). Concurrent first calls build once.
const Client* shared_client();

}  // namespace httpc
