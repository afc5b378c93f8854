#pragma once
// The service's web origin: the build's (service_constants.h) unless a test
// replaced it. Only https origins are ever used. Any thread.

#include <optional>
#include <string>

namespace servers {

// "https://host[:port]", no trailing slash.
std::string web_origin();

// Test-only: requests to the web origin go to `origin` instead; nullopt
// returns to the build's. Refused (false, nothing changes) unless `origin`
// is https://host[:port] without a path.
bool set_web_origin_for_tests(std::optional<std::string> origin);

// https://host[:port] with a non-empty host and nothing after it.
bool is_https_origin(std::string_view origin);

}  // namespace servers
