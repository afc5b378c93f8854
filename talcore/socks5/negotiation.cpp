/*
 * Builds the messages that ask an upstream proxy for a tunnel and judges its replies, without
 * doing any I/O. The caller performs the Action from start(), passes the outcome to resume(), and
 * repeats until it gets Done or Fail. stage_ records the last step asked for and expect_ the bytes
 * it must yield, so each resume() knows what it is looking at. Replies of variable length are read
 * in parts and collected in reply_.
 */
#include "socks5/negotiation.h"

#include <fmt/format.h>

#include "socks5/socks5_texts.h"
#include "socks5/socks5_wire.h"

namespace socks5 {

Negotiation::Negotiation(UpstreamProxy upstream, std::string target_host, std::uint16_t target_port)
    : up_(std::move(upstream)), host_(std::move(target_host)), port_(target_port), stage_(Stage::Greeting) {}

// Sets expect_ to zero, so the resume() after a write must bring an empty span.
Action Negotiation::write(Stage next, std::vector<std::uint8_t> bytes) {
  stage_ = next;
  expect_ = 0;
  Action a;
  a.kind = Action::Kind::Write;
  a.bytes = std::move(bytes);
  return a;
}

// `next` names the reply part being asked for, and resume() interprets the bytes by that name.
Action Negotiation::read(Stage next, std::size_t n) {
  stage_ = next;
  expect_ = n;
  Action a;
  a.kind = Action::Kind::Read;
  a.read_size = n;
  return a;
}

// Moving to Finished makes the failure final: a later resume() can only fail again.
Action Negotiation::fail(Socks5Error::Kind kind, std::string text) {
  stage_ = Stage::Finished;
  Action a;
  a.kind = Action::Kind::Fail;
  a.error = Socks5Error{kind, std::move(text)};
  return a;
}

Action Negotiation::start() {
  if (up_.kind == UpstreamProxy::Kind::HttpConnect) {
    auto req = http_connect_request(host_, port_, up_.login, up_.password);
    // A request that cannot be built fails before a single byte is sent.
    if (!req) return fail(req.error().kind, req.error().text);
    return write(Stage::HttpRequest, std::vector<std::uint8_t>(req->begin(), req->end()));
  }
  return write(Stage::Greeting, greeting(up_.login));
}

Action Negotiation::send_login() {
  if (up_.login.empty()) return fail(Socks5Error::Kind::Protocol, texts::kLoginRequired);
  // The login message carries each length in one byte, so 255 is the longest that fits. An empty
  // password passes this test.
  if (up_.login.size() > 255 || up_.password.size() > 255)
    return fail(Socks5Error::Kind::Protocol, texts::kLoginTooLong);
  return write(Stage::Auth, auth_request(up_.login, up_.password));
}

Action Negotiation::send_connect() { return write(Stage::Connect, connect_request(host_, port_)); }

Action Negotiation::http_head_step() {
  // Read only as many bytes as could complete "\r\n\r\n" given how much of it
  // the buffer already ends with: that never overshoots the head, so bytes
  // the target sends first (SSH, SMTP) stay in the stream for the relay.
  static constexpr char kEnd[] = "\r\n\r\n";
  std::size_t matched = 0;
  // The longest match must win. For a buffer ending in "\r\n\r", three characters match and one
  // more is read; settling for the final "\r" alone would read three and could take two bytes of
  // tunnel data.
  for (std::size_t k = std::min<std::size_t>(3, reply_.size()); k > 0; --k) {
    if (std::equal(reply_.end() - static_cast<std::ptrdiff_t>(k), reply_.end(), kEnd)) {
      matched = k;
      break;
    }
  }
  // At most three characters can match, so every call asks for at least one byte. The first call
  // finds an empty buffer and asks for four, the shortest possible ending.
  return read(Stage::HttpHead, 4 - matched);
}

Action Negotiation::resume(std::span<const std::uint8_t> got) {
  using K = Socks5Error::Kind;
  // A driver that hands over another amount than asked is a bug; judge
  // nothing from such bytes.
  if (got.size() != expect_) return fail(K::Protocol, texts::kBadReply);
  switch (stage_) {
    // The greeting is out; the answer is two bytes, the version and the chosen method.
    case Stage::Greeting:
      return read(Stage::Method, 2);
    case Stage::Method: {
      if (got[0] != 0x05) return fail(K::Protocol, fmt::format(fmt::runtime(texts::kNotSocks5), got[0]));
      switch (got[1]) {
        case 0x00:
          return send_connect();
        case 0x02:
          // Also when only "no authentication" was offered: a proxy that
          // insists gets the login if there is one.
          return send_login();
        // The proxy accepts none of the offered methods.
        case 0xFF:
          return fail(K::Protocol, texts::kNoMethod);
        default:
          return fail(K::Protocol, fmt::format(fmt::runtime(texts::kUnknownMethod), got[1]));
      }
    }
    case Stage::Auth:
      return read(Stage::AuthStatus, 2);
    case Stage::AuthStatus:
      // Only the status byte counts; some proxies answer with VER 5.
      if (got[1] != 0x00) return fail(K::Protocol, texts::kLoginRejected);
      return send_connect();
    case Stage::Connect:
      // The reply's length depends on its address type, so the fixed four bytes up to that type
      // are read first.
      return read(Stage::ReplyHead, 4);
    case Stage::ReplyHead: {
      if (got[0] != 0x05) return fail(K::Protocol, texts::kBadReply);
      if (got[1] != 0x00) return fail(K::Protocol, fmt::format(fmt::runtime(texts::kRefused), rep_text(got[1])));
      // Starts the buffer afresh with the address type, the form read_reply_addr() is given later.
      reply_.assign(1, got[3]);
      switch (got[3]) {
        case 0x01:
          // Four address bytes and two for the port.
          return read(Stage::ReplyRest, 6);
        case 0x04:
          // Sixteen address bytes and two for the port.
          return read(Stage::ReplyRest, 18);
        case 0x03:
          return read(Stage::ReplyNameLength, 1);
        default:
          return fail(K::Protocol, fmt::format(fmt::runtime(texts::kUnknownAtyp), got[3]));
      }
    }
    case Stage::ReplyNameLength:
      reply_.push_back(got[0]);
      // The name and two port bytes: a length of 11 asks for 13. Even a zero length leaves the
      // port to be read.
      return read(Stage::ReplyRest, static_cast<std::size_t>(got[0]) + 2);
    case Stage::ReplyRest: {
      reply_.insert(reply_.end(), got.begin(), got.end());
      // The address is parsed only to reject a malformed reply; its value is not kept.
      auto addr = read_reply_addr(reply_);
      if (!addr) return fail(addr.error().kind, addr.error().text);
      stage_ = Stage::Finished;
      // A default Action is Done.
      return Action{};
    }
    case Stage::HttpRequest:
      return http_head_step();
    case Stage::HttpHead: {
      reply_.insert(reply_.end(), got.begin(), got.end());
      const std::size_t n = reply_.size();
      // The length test comes first, as it keeps the indexes from running below zero.
      const bool complete = n >= 4 && reply_[n - 4] == '\r' && reply_[n - 3] == '\n' && reply_[n - 2] == '\r' &&
                            reply_[n - 1] == '\n';
      if (!complete) {
        // Tested only while the head is incomplete, so the last read may pass the limit slightly:
        // with 16383 bytes held, up to four more can arrive and complete it.
        if (n >= kMaxHttpHead) return fail(K::Protocol, texts::kBadReply);
        return http_head_step();
      }
      const int code = http_status_code(std::string_view(reinterpret_cast<const char*>(reply_.data()), n));
      if (code < 0) return fail(K::Protocol, texts::kBadReply);
      // Any 2xx status opens the tunnel, not just 200.
      if (code >= 200 && code <= 299) {
        stage_ = Stage::Finished;
        return Action{};
      }
      // 407 is the proxy's own refusal; tinyproxy answers a bad login with 401.
      if (code == 407 || code == 401)
        return fail(K::Protocol, up_.login.empty() ? texts::kLoginRequired : texts::kLoginRejected);
      // The inner format turns the status into a reason, which then fills the same refusal text
      // the SOCKS5 replies use.
      return fail(K::Protocol,
                  fmt::format(fmt::runtime(texts::kRefused), fmt::format(fmt::runtime(texts::kHttpRefused), code)));
    }
    case Stage::Finished:
      break;
  }
  return fail(K::Protocol, texts::kBadReply);
}

}  // namespace socks5
