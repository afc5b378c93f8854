#pragma once
// A minimal session, in place of the full session loop until it exists:
// the connect phase (with its 15 s deadline), the frame reader, LoginOk /
// LoginRejected / Kicked, a Ping every 8 s with the 30 s silence limit,
// Disconnect and Connect. Other server messages are opened, decoded and
// dropped; other commands are dropped. Enough for the connection loop to
// run against a real server. Asio header: network code only.

#include <asio/awaitable.hpp>

#include "net/connection.h"
#include "net/connection_loop.h"

namespace net {

inline constexpr std::chrono::seconds kKeepaliveEvery{8};
inline constexpr std::chrono::milliseconds kSilenceLimit{30'000};

asio::awaitable<SessionEnd> run_minimal_session(SessionArgs& args, ConnectOptions options);

// A SessionRunner over run_minimal_session with fixed options.
SessionRunner minimal_session_runner(ConnectOptions options);

}  // namespace net
