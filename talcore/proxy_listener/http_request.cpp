/*
 * Works on request and reply bytes only; sockets stay outside. Chunks go into HeadCollector until
 * it finds the blank line, parse_request_line cuts the first line of that head, and classify picks
 * the action from the parts. Only a Forward answer makes split_http_target usable, because that
 * function skips the scheme without checking it. rewrite_request_head then needs the original head
 * again, since header lines are copied from it and not from RequestLine.
 */
#include "proxy_listener/http_request.h"

#include <fmt/format.h>

#include "proxy_listener/proxy_texts.h"

namespace proxy_listener {
namespace {

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

HeadCollector::State HeadCollector::add(std::string_view chunk) {
  buf_.append(chunk);
  if (buf_.size() < 4) return State::NeedMore;
  // The whole buffer is searched again on each call, so a blank line split between two chunks is
  // still found, as when one ends in "\r\n" and the next starts with "\r\n".
  const std::size_t at = buf_.find("\r\n\r\n");
  // The limit counts only while the blank line is missing: 16384 bytes without one still ask for
  // more, 16385 give up.
  if (at == std::string::npos) return buf_.size() > kMaxHeadBuffered ? State::TooLong : State::NeedMore;
  end_ = at + 4;
  return State::Complete;
}

RequestLine parse_request_line(std::string_view head) {
  std::string_view line = head.substr(0, head.find("\r\n"));
  RequestLine r;
  std::size_t sp1 = line.find(' ');
  r.method = std::string(line.substr(0, sp1));
  if (sp1 == std::string_view::npos) {
    r.version = "HTTP/1.1";
    return r;
  }
  std::string_view rest = line.substr(sp1 + 1);
  // A double space yields an empty target: "GET  /x HTTP/1.1" gives target "" and version "/x".
  std::size_t sp2 = rest.find(' ');
  r.target = std::string(rest.substr(0, sp2));
  if (sp2 == std::string_view::npos) {
    r.version = "HTTP/1.1";
    return r;
  }
  std::string_view ver = rest.substr(sp2 + 1);
  r.version = std::string(ver.substr(0, ver.find(' ')));
  return r;
}

Dispatch classify(const RequestLine& line) {
  if (!line.target.empty() && line.target.front() == '/') {
    // The query is cut off before comparing, so "/proxy.pac?v=3" still gets the script.
    std::string_view path = std::string_view(line.target).substr(0, line.target.find('?'));
    return path == "/proxy.pac" ? Dispatch::Pac : Dispatch::NotFound;
  }
  if (equals_ascii_nocase(line.method, "CONNECT")) return Dispatch::Tunnel;
  if (line.target.size() >= 7 && line.target.compare(0, 7, "http://") == 0) return Dispatch::Forward;
  return Dispatch::BadRequest;
}

ForwardTarget split_http_target(std::string_view target) {
  // Needs at least 7 bytes, as substr throws std::out_of_range on less.
  std::string_view rest = target.substr(7);  // after "http://"
  std::size_t slash = rest.find('/');
  ForwardTarget t;
  t.host_port = split_host_port(rest.substr(0, slash), 80);
  t.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  return t;
}

std::string rewrite_request_head(std::string_view head, std::string_view method, std::string_view path,
                                 std::string_view version) {
  std::string out = fmt::format("{} {} {}\r\n", method, path, version);
  bool first = true;
  std::size_t pos = 0;
  // A head ending in "\r\n" leaves pos equal to head.size(), which gives one last empty line;
  // without a final "\r\n" pos becomes size + 1 and the loop ends.
  while (pos <= head.size()) {
    std::size_t crlf = head.find("\r\n", pos);
    std::string_view line = head.substr(pos, crlf == std::string_view::npos ? std::string_view::npos : crlf - pos);
    pos = crlf == std::string_view::npos ? head.size() + 1 : crlf + 2;
    if (first) {
      first = false;
      continue;
    }
    // The client's blank line must not be copied, or the Connection line added below would land in
    // the body.
    if (line.empty()) continue;
    std::string_view name = line.substr(0, line.find(':'));
    if (equals_ascii_nocase(name, "Connection") || equals_ascii_nocase(name, "Keep-Alive") ||
        equals_ascii_nocase(name, "Proxy-Connection") || equals_ascii_nocase(name, "Proxy-Authorization"))
      continue;
    out.append(line).append("\r\n");
  }
  out += "Connection: close\r\n\r\n";
  return out;
}

std::string forbidden_reply() {
  // The length put into the header is the body's size in bytes, not characters.
  std::string r = fmt::format(fmt::runtime(texts::kReply403Head), texts::kForbiddenBody.size());
  r.append(texts::kForbiddenBody);
  return r;
}

std::string pac_reply(std::string_view script) {
  std::string r = fmt::format(fmt::runtime(texts::kPacHead), script.size());
  r.append(script);
  return r;
}

std::array<std::uint8_t, 10> socks_reply(std::uint8_t rep) { return {0x05, rep, 0x00, 0x01, 0, 0, 0, 0, 0, 0}; }

}  // namespace proxy_listener
