#pragma once
// The one way an operating-system or library failure (resolver, socket,
// libcurl) reaches the user: sorted into a few causes, each with its
// Russian text. The original message is for the client log only; nothing
// from the system's own wording goes on the screen. Pure; any thread.

#include <string>
#include <string_view>
#include <system_error>

namespace oserr {

enum class Cause : unsigned char {
  HostNotFound,  // the name has no address
  NoAnswer,      // the name service or the server said nothing in time to a lookup
  Refused,       // nobody listens on that port
  TimedOut,      // the connection or the exchange ran out of time
  Tls,           // the secure layer or the handshake failed
  BadAddress,    // not a usable address (family, form, port)
  Unreachable,   // no route to the network or host
  Reset,         // an established connection broke off
  Truncated,     // the data stopped in the middle of a piece (a frame, a reply)
  BadData,       // what arrived is not in the form expected (a reply that does not parse)
  Other,         // anything else
};

// The user's words for a cause. The project's own readers and writers use
// these too for the faults they find themselves (a stream cut inside a
// frame, a reply that does not parse), keeping their own wording for the
// log.
std::string_view cause_text(Cause cause);

Cause classify(const std::error_code& ec);
// A libcurl result code (CURLcode as an int; 0 is no failure and gives Other).
Cause classify_curl(int curl_code);

// cause_text(classify(ec)).
std::string russian_text(const std::error_code& ec);
std::string russian_curl_text(int curl_code);

}  // namespace oserr
