/*
 * Tells this program's own proxy settings from foreign ones by their text, then checks whether the
 * port behind them still answers. Both parsers cut their input down to a host:port authority and
 * hand it to loopback_host_port, which gives a port only for a loopback host. A caller joins the
 * two halves: parse first, then pass the port to local_port_alive. Nothing is remembered between
 * calls.
 */
#include "sysproxy/leftovers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "proxy_listener/target_check.h"

namespace sysproxy {
namespace {

constexpr int kProbeLimitMs = 250;

std::string_view trim(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::uint16_t> loopback_host_port(std::string_view authority) {
  auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (!is_loopback_host(authority.substr(0, colon))) return std::nullopt;
  return proxy_listener::parse_port(authority.substr(colon + 1));
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host.substr(0, 4) == "127.") return true;
  // The length test comes first so that the loop below can index both strings up to 8.
  if (host.size() != 9) return false;
  for (std::size_t i = 0; i < 9; ++i) {
    char c = host[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "localhost"[i]) return false;
  }
  return true;
}

std::optional<std::uint16_t> parse_own_pac_url(std::string_view text) {
  constexpr std::string_view kScheme = "http://";
  if (text.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  std::string_view rest = text.substr(kScheme.size());
  // For "localhost:8080/proxy.pac?v=2" after the scheme, slash is 14, the nine characters behind
  // it match, and the first 14 go on as the authority.
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (rest.substr(slash + 1, 9) != "proxy.pac") return std::nullopt;
  return loopback_host_port(rest.substr(0, slash));
}

std::optional<std::uint16_t> parse_local_proxy_server(std::string_view text) {
  std::optional<std::uint16_t> last;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto semi = text.find(';', pos);
    std::string_view piece =
        trim(text.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos));
    // Without a further semicolon pos moves past the end and stops the loop.
    // "http=localhost:8080;https=localhost:8081" gives 8081; one foreign piece makes the whole
    // list foreign.
    pos = semi == std::string_view::npos ? text.size() + 1 : semi + 1;
    if (piece.empty()) continue;
    if (auto eq = piece.rfind('='); eq != std::string_view::npos) piece.remove_prefix(eq + 1);
    auto port = loopback_host_port(piece);
    if (!port) return std::nullopt;
    last = port;
  }
  return last;
}

bool local_port_alive(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool alive = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    alive = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, kProbeLimitMs) == 1) {
      // A refused connection also ends the wait, so only a zero SO_ERROR proves that something
      // accepted.
      int err = 0;
      socklen_t len = sizeof err;
      alive = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return alive;
}

}  // namespace sysproxy
