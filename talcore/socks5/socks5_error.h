#pragma once
// The error of one attempt to open a tunnel through the upstream: a kind for
// tests and a Russian text that goes unchanged into the local proxy's log.

#include <cstdint>
#include <string>

namespace socks5 {

struct Socks5Error {
  enum class Kind : std::uint8_t {
    NotFound,          // the upstream's name resolved to nothing
    PermissionDenied,  // it resolved into a private network
    TimedOut,          // the whole attempt took longer than its limit
    UnexpectedEof,     // the upstream closed in the middle of a reply
    Io,                // resolver, connect, read or write failure (the system's text)
    Protocol,          // the upstream refused or answered something else
  };
  Kind kind;
  std::string text;

  friend bool operator==(const Socks5Error&, const Socks5Error&) = default;
};

}  // namespace socks5
