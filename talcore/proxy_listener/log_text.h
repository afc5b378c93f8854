#pragma once
// Making outside texts safe for the one-line-per-event client log: hosts that
// local programs send, and registry values. Pure; any thread.

#include <string>
#include <string_view>

namespace proxy_listener {

// The text with every control character (C0, DEL, C1, U+2028, U+2029) and
// every backslash escaped: \n \r \t \0 \\ and \u{XX} for the rest. Invalid
// UTF-8 becomes U+FFFD first. A host a program made up can then neither
// break a log line nor fake one.
std::string escape_control(std::string_view text);

// escape_control, with '"' escaped too, between double quotes.
std::string quoted(std::string_view text);

}  // namespace proxy_listener
