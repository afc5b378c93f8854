// testserver: accepts clients on 127.0.0.1 only and speaks the control
// protocol (see server.h for the stdout event lines). It ends by itself
// after --time-limit seconds, or once --max-connections connections have
// come and gone, so a test that loses track of it still gets it back.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"
#include "hub.h"
#include "script.h"
#include "server.h"
#include "transfers.h"
#include "sidebar.h"
#include "file_actions.h"

namespace testserver {
std::unique_ptr<Transport> make_transport(const Config& cfg);  // transports.cpp or below
}

namespace {

// The longest --time-limit: the server always ends by itself, so a test
// that loses track of it gets it back within ten minutes.
constexpr unsigned kMaxTimeLimitS = 600;

void usage(std::FILE* to) {
  std::fprintf(to,
      "testserver [--port N] [--time-limit S] [--max-connections N] [--transport nn|nk|plain]\n"
      "           [--static-key HEX] [--channels a,b,c] [--app-version N] [--reject TEXT] [--script FILE] [--voice] [--voice-exclusive] [--accounts FILE] [--web-origin URL] [--dm]\n"
      "           [--transcript TEXT] [--upload-dir DIR] [--serve-file ID=PATH] [--update-build PATH] [--update-signature PATH]\n"
      "           [--admin-pass-file FILE] [--history N] [--channels-json FILE] [--admin-nick NAME]\n"
      "  --voice          a UDP voice port that relays voice and video to the sender's channel; every login and\n"
      "                   join gets the channel's own ChannelMediaKey (made at the channel's first join)\n"
      "  --voice-exclusive  --voice, with `exclusive` set in those keys (own voice sealed with the channel key)\n"
      "  --channels-json  full channel and room records (sidebar.h); private channels check the password\n"
      "  --history N      a backlog of N lines per channel: its newest 50 on join, RequestChatHistoryBefore\n"
      "                   answered with the 50 before the stamp (ChatHistoryOlder, has_more false at the start)\n"
      "  --port N         0 to 65535 on 127.0.0.1; 0 (the default): a free port, printed as LISTENING N\n"
      "  --time-limit S   1 to %u seconds (default 30), then the process ends\n"
      "  --max-connections N  1 to 1000 connections in the process's life (default 256); after the last\n"
      "                   one is accepted the port is closed (CONNECTION-LIMIT N), so later connects are\n"
      "                   refused at once, and the process ends when the accepted ones are done\n"
      "  --transport      nn (the default) and nk are what the client and talcli speak;\n"
      "                   plain (frames without Noise) is for tests of the frame code only\n"
      "  The key, the web origin, the upload folder, the update files and the served files are checked at\n"
      "  start; a bad one is a usage error.\n"
      "Exit codes: 0 ended by its limits, 1 cannot listen, 2 usage.\n",
      kMaxTimeLimitS);
}

// A usage error: its text, the usage, exit code 2.
[[noreturn]] void refuse(const std::string& text) {
  std::fprintf(stderr, "testserver: %s\n", text.c_str());
  usage(stderr);
  std::exit(2);
}

// A whole decimal number in [lo, hi], else a usage error naming the option.
std::uint32_t number(const std::string& option, const std::string& text, std::uint32_t lo, std::uint32_t hi) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi)
    refuse(fmt::format("{} «{}»: нужно целое число от {} до {}", option, text, lo, hi));
  return v;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto p = s.find(sep, start);
    out.push_back(s.substr(start, p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

// The first line of a small file, without its line end.
std::optional<std::string> read_first_line(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  if (!f || !std::getline(f, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// --web-origin: SiteLoginOffer's page is this plus "/login/tv?c=...", so
// it is a scheme, a host and at most a port: nothing after them, no blank.
std::optional<std::string> bad_web_origin(const std::string& origin) {
  std::string_view rest = origin;
  if (rest.starts_with("https://")) rest.remove_prefix(8);
  else if (rest.starts_with("http://")) rest.remove_prefix(7);
  else return std::string("нужен адрес вида https://ХОСТ[:ПОРТ]");
  for (const unsigned char c : rest)
    if (c <= ' ' || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\')
      return std::string("после хоста и порта ничего не бывает (ни пути, ни пробелов)");
  const auto colon = rest.rfind(':');
  const std::string_view host = rest.substr(0, colon);
  if (host.empty()) return std::string("нет хоста");
  if (colon != std::string_view::npos) {
    const std::string_view port = rest.substr(colon + 1);
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || v < 1 || v > 65'535)
      return fmt::format("порт «{}» — нужно целое число от 1 до 65535", port);
  }
  return std::nullopt;
}

// --static-key: the nk responder's private key, 64 hex digits; nk cannot
// run without it and the other transports have no use for it.
std::optional<std::string> bad_static_key(const testserver::Config& cfg) {
  if (!cfg.static_key_hex) {
    if (cfg.transport == "nk") return std::string("--transport nk: нужен --static-key");
    return std::nullopt;
  }
  if (cfg.transport != "nk") return fmt::format("--static-key: ключ нужен только для --transport nk, а не {}", cfg.transport);
  auto key = testserver::from_hex(*cfg.static_key_hex);
  if (!key || key->size() != 32) return std::string("--static-key: нужно 64 шестнадцатеричные цифры");
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace testserver;
  Config cfg;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (parse_transfer_option(a, i, argc, argv)) continue;
    if (parse_sidebar_option(a, i, argc, argv, cfg)) continue;
    if (parse_file_option(a, i, argc, argv)) continue;
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    }
    auto val = [&]() -> std::string {
      if (i + 1 >= argc) refuse(fmt::format("{}: не хватает значения", a));
      return argv[++i];
    };
    if (a == "--port") cfg.port = static_cast<std::uint16_t>(number(a, val(), 0, 65'535));
    else if (a == "--time-limit") cfg.time_limit_s = number(a, val(), 1, kMaxTimeLimitS);
    else if (a == "--max-connections") cfg.max_connections = number(a, val(), 1, 1'000);
    else if (a == "--transport") cfg.transport = val();
    else if (a == "--static-key") cfg.static_key_hex = val();
    else if (a == "--channels") cfg.channels = split(val(), ',');
    else if (a == "--app-version") cfg.app_version = number(a, val(), 0, UINT32_MAX);
    else if (a == "--reject") cfg.reject = val();
    else if (a == "--voice") cfg.voice = true;
    else if (a == "--voice-exclusive") cfg.voice = cfg.voice_exclusive = true;
    else if (a == "--web-origin") cfg.web_origin = val();
    else if (a == "--accounts") {
      if (auto loaded = load_accounts(val()); !loaded) {
        std::fprintf(stderr, "testserver: %s\n", loaded.error().c_str());
        return 2;
      }
    }
    else if (a == "--history") cfg.history = number(a, val(), 0, 100'000);
    else if (a == "--admin-nick") cfg.admin_nick = val();
    else if (a == "--dm") cfg.dm = true;
    else if (a == "--admin-pass-file") {
      auto p = read_first_line(val());
      if (!p) {
        std::fputs("testserver: cannot read the admin password file\n", stderr);
        return 2;
      }
      cfg.admin_pass = std::move(*p);
    }
    else if (a == "--script") {
      auto s = load_script(val());
      if (!s) {
        std::fprintf(stderr, "testserver: %s\n", s.error().c_str());
        return 2;
      }
      cfg.script = std::move(*s);
    } else {
      refuse(fmt::format("неизвестный параметр «{}»", a));
    }
  }
  if (cfg.transport != "plain" && cfg.transport != "nn" && cfg.transport != "nk")
    refuse(fmt::format("--transport «{}»: нужно nn, nk или plain", cfg.transport));
  if (auto why = bad_static_key(cfg)) refuse(*why);
  if (auto why = bad_web_origin(cfg.web_origin)) refuse(fmt::format("--web-origin «{}»: {}", cfg.web_origin, *why));
  if (auto checked = check_transfer_options(); !checked) refuse(checked.error());

  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(cfg.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never any other interface
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 16) != 0) {
    std::fprintf(stderr, "testserver: cannot listen: %s\n", std::strerror(errno));
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);

  // The time limit ends the whole process, whatever its threads are doing.
  std::thread([limit = cfg.time_limit_s] {
    std::this_thread::sleep_for(std::chrono::seconds(limit));
    emit("TIME-LIMIT");
    std::_Exit(0);
  }).detach();

  init_hub(cfg);
  if (cfg.voice) {
    auto udp = hub().start_udp();
    if (!udp) {
      std::fprintf(stderr, "testserver: cannot bind the voice port: %s\n", udp.error().c_str());
      return 1;
    }
    emit(fmt::format("UDP {}", *udp));
  }
  hub().start_operator_input();
  emit(fmt::format("LISTENING {}", ntohs(addr.sin_port)));
  std::vector<std::thread> conns;
  for (unsigned n = 0; n < cfg.max_connections; ++n) {
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) {
        --n;
        continue;
      }
      break;
    }
    set_no_delay(fd);  // a refusal costs only latency
    conns.emplace_back([fd, n, &cfg] {
      auto t = make_transport(cfg);
      serve_connection(fd, n, cfg, *t);
    });
  }
  // No more accepts: a client that reconnects past the bound is refused at
  // once instead of waiting in the listen backlog until the time limit.
  ::close(lfd);
  if (conns.size() == cfg.max_connections) emit(fmt::format("CONNECTION-LIMIT {}", cfg.max_connections));
  for (auto& t : conns) t.join();
  // The UDP and operator-input threads are detached and use the hub and the
  // configuration until the process is gone: end it here as the time limit
  // does, without running the static destructors under them.
  std::fflush(stdout);
  std::_Exit(0);
}

namespace testserver {
tl::expected<std::unique_ptr<Transport>, std::string> make_noise_transport(const Config& cfg);

std::unique_ptr<Transport> make_transport(const Config& cfg) {
  if (cfg.transport == "plain") return std::make_unique<PlainTransport>();
  auto t = make_noise_transport(cfg);
  if (!t) {
    emit(fmt::format("TRANSPORT-FAILED {}", t.error()));
    return std::make_unique<PlainTransport>();
  }
  return std::move(*t);
}
}  // namespace testserver
