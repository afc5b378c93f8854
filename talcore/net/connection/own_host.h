#pragma once
// Whether a server address names one of the service's own servers. Picks
// the handshake (NK against the pinned key, else NN) and decides whether a
// raw account token or the nonce-only proof may ever go to that server.
// Pure; any thread.

#include <span>
#include <string_view>

namespace net {

// Host part (before the last ':', trailing dots removed) equal to one of
// `own_hosts`, ASCII letters compared without case. The port is ignored.
bool is_own_host(std::string_view address, std::span<const std::string_view> own_hosts);
// The same against the build's own host names.
bool is_own_host(std::string_view address);

}  // namespace net
