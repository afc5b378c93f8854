#pragma once
// The HTTP side of the local proxy as pure functions: collecting a request
// head, splitting its request line, choosing what to do with it, and the
// head sent upstream for a plain-HTTP forward. Any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "proxy_listener/target_check.h"

namespace proxy_listener {

inline constexpr std::size_t kHeadChunk = 2048;         // bytes per read
inline constexpr std::size_t kMaxHeadBuffered = 16384;  // given up beyond this without a blank line

// Collects the bytes of a request head until its blank line.
class HeadCollector {
 public:
  enum class State : std::uint8_t { NeedMore, Complete, TooLong };

  // Adds one chunk as read and judges the buffer.
  State add(std::string_view chunk);
  // Complete: the head up to and including "\r\n\r\n", and what came after.
  std::string_view head() const { return std::string_view(buf_).substr(0, end_); }
  std::string_view rest() const { return std::string_view(buf_).substr(end_); }

 private:
  std::string buf_;
  std::size_t end_ = 0;
};

struct RequestLine {
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.1" when the line has none
  friend bool operator==(const RequestLine&, const RequestLine&) = default;
};

// The text before the first "\r\n", cut at single spaces.
RequestLine parse_request_line(std::string_view head);

enum class Dispatch : std::uint8_t { Pac, NotFound, Tunnel, Forward, BadRequest };

// Origin-form targets first ("/proxy.pac" gets the script, any other path
// 404), then CONNECT (any case), then "http://" targets, else 400.
Dispatch classify(const RequestLine& line);

// An "http://" target: host and port of its authority (default 80) and the
// path with its query ("/" when there is none).
struct ForwardTarget {
  HostPort host_port;
  std::string path;
  friend bool operator==(const ForwardTarget&, const ForwardTarget&) = default;
};
ForwardTarget split_http_target(std::string_view target);

// The head sent upstream: "{method} {path} {version}", the client's header
// lines without Connection, Keep-Alive, Proxy-Connection and
// Proxy-Authorization (names compared without case, nothing trimmed), then
// "Connection: close" and the blank line.
std::string rewrite_request_head(std::string_view head, std::string_view method, std::string_view path,
                                 std::string_view version);

// The 403 reply for a target in the local network, header and body.
std::string forbidden_reply();
// The PAC reply, header and body.
std::string pac_reply(std::string_view script);

// The 10-byte SOCKS5 reply with BND 0.0.0.0:0.
std::array<std::uint8_t, 10> socks_reply(std::uint8_t rep);

}  // namespace proxy_listener
