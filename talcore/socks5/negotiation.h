#pragma once
// The exchange with the upstream over an already connected stream, as a
// state machine without I/O: it says what to write and how many bytes to
// read next, and judges what came back. A driver (socks5/drive.h) runs it
// over any asynchronous stream, so the protocol is tested over a socket pair
// and the bytes it sends can be tabled.
//
//   SOCKS5:       greeting -> method -> [login -> status] -> CONNECT -> reply
//   HTTP CONNECT: request -> reply head up to the blank line
//
// It never asks for a byte beyond the upstream's reply: what the tunnel
// carries afterwards stays unread in the stream. One object per attempt;
// not thread-safe.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "socks5/socks5_error.h"
#include "socks5/upstream_proxy.h"

namespace socks5 {

struct Action {
  enum class Kind : std::uint8_t { Write, Read, Done, Fail };
  Kind kind = Kind::Done;
  std::vector<std::uint8_t> bytes;  // Write: everything, in one write
  std::size_t read_size = 0;        // Read: exactly this many bytes
  Socks5Error error{};              // Fail
};

class Negotiation {
 public:
  // Longest HTTP CONNECT reply head the machine reads before giving up.
  static constexpr std::size_t kMaxHttpHead = 16384;

  Negotiation(UpstreamProxy upstream, std::string target_host, std::uint16_t target_port);

  // The first action.
  Action start();
  // After a Write: no bytes. After a Read: exactly the bytes asked for.
  Action resume(std::span<const std::uint8_t> got);

 private:
  enum class Stage : std::uint8_t {
    Greeting, Method, Auth, AuthStatus, Connect, ReplyHead, ReplyNameLength, ReplyRest,
    HttpRequest, HttpHead, Finished,
  };
  Action write(Stage next, std::vector<std::uint8_t> bytes);
  Action read(Stage next, std::size_t n);
  Action fail(Socks5Error::Kind kind, std::string text);
  Action send_login();
  Action send_connect();
  Action http_head_step();

  UpstreamProxy up_;
  std::string host_;
  std::uint16_t port_;
  Stage stage_;
  std::size_t expect_ = 0;  // bytes the next resume must bring
  std::vector<std::uint8_t> reply_;  // CONNECT reply from ATYP on, or the HTTP head
};

}  // namespace socks5
