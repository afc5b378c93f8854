// Throughput and added latency of the local proxy: a 100 MiB download
// through our listener and the SOCKS5 upstream (microsocks), against the
// same download through the upstream directly, both in each iteration.
// Counters: "ratio" = time through the listener / time direct;
// "ttfb_added_ms" = extra time to the first byte (noisy: it includes the
// upstream's thread start per connection); MiB/s of each path. A second
// benchmark measures the added latency cleanly: one-byte round trips over
// open tunnels, through the listener and direct, alternating.
//
// Runs in a network namespace it creates (documentation-range addresses on
// its own loopback, so the upstream passes the address policy and nothing
// leaves the machine); needs root, and says so and exits 0 without it.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "proxy_listener/proxy_listener.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kSourceIp = "192.0.2.10";
constexpr const char* kSocksIp = "198.51.100.1";
constexpr std::uint16_t kSourcePort = 9100;
constexpr std::uint16_t kEchoPort = 9101;
constexpr std::uint16_t kSocksPort = 1080;
constexpr std::size_t kTransfer = 100u << 20;  // 100 MiB

// Stays 0 until main stores the started listener's port. Both benchmarks read it, so that store
// has to come before RunSpecifiedBenchmarks.
std::uint16_t g_listener_port = 0;

sockaddr_in addr(const char* ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// Returns a connected descriptor that the caller must close, or -1. A failed socket() needs no
// check of its own: connect on -1 fails as well and takes the same exit.
int connect_to(const char* ip, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto a = addr(ip, port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// TCP may deliver a reply in pieces, so this loops until n bytes are in. End of stream or an error
// gives false, and bytes already taken are then gone from the socket.
bool read_exact(int fd, void* p, std::size_t n) {
  auto* c = static_cast<char*>(p);
  while (n > 0) {
    ssize_t got = ::recv(fd, c, n, 0);
    if (got <= 0) return false;
    c += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// SOCKS5 CONNECT to the source (or the echo server), without login.
bool socks_connect(int fd, std::uint16_t target_port = kSourcePort) {
  // Version 5, one method offered, method 0 (no authentication). The second reply byte is the
  // method the server picked, so anything but 0 ends the attempt.
  const unsigned char hello[] = {5, 1, 0};
  unsigned char r[10];
  if (::send(fd, hello, 3, MSG_NOSIGNAL) != 3 || !read_exact(fd, r, 2) || r[1] != 0) return false;
  // Version 5, command 1 (CONNECT), a reserved 0, address type 1 (IPv4). The four address bytes go
  // to offsets 4 to 7 and the port to 8 and 9.
  unsigned char req[10] = {5, 1, 0, 1};
  ::inet_pton(AF_INET, kSourceIp, req + 4);
  // The port goes high byte first: 9100 is 0x238C, so the bytes sent are 0x23 and 0x8C.
  req[8] = static_cast<unsigned char>(target_port >> 8);
  req[9] = static_cast<unsigned char>(target_port & 0xFF);
  // Ten bytes is the length of a reply carrying an IPv4 address. Reading just that many leaves the
  // stream at the first payload byte, which the timed code then reads itself.
  return ::send(fd, req, 10, MSG_NOSIGNAL) == 10 && read_exact(fd, r, 10) && r[1] == 0;
}

// Sends 100 MiB to every connection after its first byte, then closes.
void source_server(int lfd) {
  std::vector<char> chunk(256 * 1024, 'x');
  for (;;) {
    int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    char go;
    // A connection closed without sending anything makes recv return 0 and is simply dropped, so
    // it gets no data.
    if (::recv(c, &go, 1, 0) == 1) {
      std::size_t left = kTransfer;
      while (left > 0) {
        // send may accept less than asked, so left shrinks by what was really taken. With full
        // sends, 100 MiB goes out as 400 chunks of 256 KiB.
        ssize_t n = ::send(c, chunk.data(), std::min(left, chunk.size()), MSG_NOSIGNAL);
        if (n <= 0) break;
        left -= static_cast<std::size_t>(n);
      }
    }
    ::close(c);
  }
}

// Echoes every byte back, one connection at a time per thread.
void echo_server(int lfd) {
  for (;;) {
    int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    // BM_EchoRoundTrip holds two tunnels open at once. Serving them inside the accept loop would
    // leave the second waiting for the first to close.
    std::thread([c] {
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      char b[512];
      for (;;) {
        ssize_t n = ::recv(c, b, sizeof b, 0);
        if (n <= 0 || ::send(c, b, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
      }
      ::close(c);
    }).detach();
  }
}

// Returns a tunnel ready for echo traffic, which the caller closes, or -1. TCP_NODELAY keeps the
// one-byte messages from being held back to be merged with later ones.
int open_echo_tunnel(const char* ip, std::uint16_t port) {
  int fd = connect_to(ip, port);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!socks_connect(fd, kEchoPort)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Seconds for one byte out and back, or -1 on failure. A steady clock never yields a negative
// duration, so callers can test for < 0.
double round_trip(int fd) {
  const auto t0 = Clock::now();
  char b = 'p';
  if (::send(fd, &b, 1, MSG_NOSIGNAL) != 1 || !read_exact(fd, &b, 1)) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_EchoRoundTrip(benchmark::State& state) {
  int direct = open_echo_tunnel(kSocksIp, kSocksPort);
  int through = open_echo_tunnel("127.0.0.1", g_listener_port);
  if (direct < 0 || through < 0) {
    state.SkipWithError("no echo tunnel");
    return;
  }
  double direct_s = 0, listener_s = 0;
  for (auto _ : state) {
    // Both paths are timed back to back in each iteration, so a change in machine load tends to
    // hit both sums alike.
    const double d = round_trip(direct);
    const double l = round_trip(through);
    if (d < 0 || l < 0) {
      state.SkipWithError("echo failed");
      break;
    }
    direct_s += d;
    listener_s += l;
    // Only the listener's trip is reported as the benchmark's time; the direct one shows up just
    // in the counters.
    state.SetIterationTime(l);
  }
  const double n = static_cast<double>(state.iterations());
  // Sums are in seconds, hence the factor 1e6. Over 5000 iterations, 0.10 s direct and 0.15 s
  // through the listener give 20 us, 30 us, 10 us added and a ratio of 1.5.
  state.counters["direct_us"] = 1e6 * direct_s / n;
  state.counters["listener_us"] = 1e6 * listener_s / n;
  state.counters["added_us"] = 1e6 * (listener_s - direct_s) / n;
  state.counters["ratio"] = listener_s / direct_s;
  ::close(direct);
  ::close(through);
}

struct Transfer {
  double seconds = 0;
  double ttfb = 0;  // connect start to first byte
  std::size_t bytes = 0;
};

// The clock starts before connect, so both times include the TCP and SOCKS5 handshakes. A failed
// setup returns an all-zero Transfer, which the caller detects by its byte count.
Transfer download(const char* ip, std::uint16_t port) {
  Transfer t;
  const auto t0 = Clock::now();
  int fd = connect_to(ip, port);
  if (fd < 0 || !socks_connect(fd) || ::send(fd, "G", 1, MSG_NOSIGNAL) != 1) {
    if (fd >= 0) ::close(fd);
    return t;
  }
  std::vector<char> buf(256 * 1024);
  bool first = true;
  // The source marks the end by closing, so end of stream is the normal exit. An error leaves the
  // loop the same way, and only the byte total tells them apart.
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    if (first) {
      t.ttfb = std::chrono::duration<double>(Clock::now() - t0).count();
      first = false;
    }
    t.bytes += static_cast<std::size_t>(n);
  }
  t.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(fd);
  return t;
}

void BM_Download100MiB(benchmark::State& state) {
  double direct_s = 0, listener_s = 0, direct_ttfb = 0, listener_ttfb = 0;
  for (auto _ : state) {
    Transfer d = download(kSocksIp, kSocksPort);
    Transfer l = download("127.0.0.1", g_listener_port);
    if (d.bytes != kTransfer || l.bytes != kTransfer) {
      state.SkipWithError("a transfer came up short");
      return;
    }
    direct_s += d.seconds;
    listener_s += l.seconds;
    direct_ttfb += d.ttfb;
    listener_ttfb += l.ttfb;
    if (std::getenv("PROXY_BENCH_TRACE")) std::fprintf(stderr, "ttfb direct %.3f ms, listener %.3f ms\n", 1000 * d.ttfb, 1000 * l.ttfb);
    state.SetIterationTime(l.seconds);
  }
  const double n = static_cast<double>(state.iterations());
  const double mib = static_cast<double>(kTransfer) / (1 << 20);
  // Counts one transfer per iteration although two were made, because the iteration time covers
  // only the one through the listener.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTransfer));
  // For example, 5 iterations taking 0.5 s in total give 100 * 5 / 0.5 = 1000 MiB/s.
  state.counters["direct_MiB_s"] = mib * n / direct_s;
  state.counters["listener_MiB_s"] = mib * n / listener_s;
  state.counters["ratio"] = listener_s / direct_s;
  state.counters["ttfb_added_ms"] = 1000 * (listener_ttfb - direct_ttfb) / n;
}

// unshare moves only the calling thread, while threads and children created later inherit the new
// namespace. This must therefore run before main forks or starts a thread. On false, why holds the
// reason.
bool make_namespace(std::string& why) {
  if (::unshare(CLONE_NEWNET) != 0) {
    why = std::string("cannot create a network namespace: ") + std::strerror(errno);
    return false;
  }
  // Loopback starts out down in a new namespace, and neither address could be bound or reached
  // without these commands.
  if (std::system("ip link set lo up") != 0 ||
      std::system((std::string("ip addr add ") + kSourceIp + "/32 dev lo").c_str()) != 0 ||
      std::system((std::string("ip addr add ") + kSocksIp + "/32 dev lo").c_str()) != 0) {
    why = "ip could not set up the namespace's loopback";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!make_namespace(why)) {
    std::printf("proxy_bench: skipped: %s\n", why.c_str());
    return 0;
  }
  // Forked before any thread exists. The death signal set in the child survives exec, so
  // microsocks also goes away when main returns early with an error.
  pid_t socks = ::fork();
  if (socks == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execl("/usr/bin/microsocks", "microsocks", "-i", kSocksIp, "-p", "1080", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto a = addr(kSourceIp, kSourcePort);
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd, 16) != 0) {
    std::printf("proxy_bench: cannot listen on the source address\n");
    return 1;
  }
  // The socket is already listening, so early connections queue in the kernel. The detached thread
  // runs until the process exits.
  std::thread(source_server, lfd).detach();
  int efd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto ea = addr(kSourceIp, kEchoPort);
  if (::bind(efd, reinterpret_cast<sockaddr*>(&ea), sizeof ea) != 0 || ::listen(efd, 16) != 0) {
    std::printf("proxy_bench: cannot listen on the echo address\n");
    return 1;
  }
  std::thread(echo_server, efd).detach();
  // Up to 100 tries with 20 ms pauses, about 2 seconds. If none succeeds the loop just ends,
  // without an error here.
  for (int i = 0; i < 100; ++i) {  // wait for microsocks
    int fd = connect_to(kSocksIp, kSocksPort);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  proxy_listener::ListenerOptions opts;
  opts.log = [](std::string_view) {};  // keep the run's output to the figures
  auto h = proxy_listener::start({kSocksIp, "", "", kSocksPort}, 0, {}, opts);
  if (!h) {
    std::printf("proxy_bench: listener did not start: %s\n", h.error().text.c_str());
    return 1;
  }
  g_listener_port = h->port();

  benchmark::Initialize(&argc, argv);
  // The iteration count is fixed, so one run moves 5 * 2 * 100 MiB, or 1000 MiB.
  benchmark::RegisterBenchmark("BM_Download100MiB", BM_Download100MiB)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::RegisterBenchmark("BM_EchoRoundTrip", BM_EchoRoundTrip)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond)
      ->Iterations(5000);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Fetched first because h no longer holds a listener after the next statement.
  auto life = h->life();
  h = tl::unexpected(proxy_listener::ListenerError{});  // releases the listener
  // Waits at most 2 seconds for the listener to end while the upstream is still running; only then
  // is microsocks stopped and reaped.
  life->wait_ended(std::chrono::seconds(2));
  ::kill(socks, SIGTERM);
  ::waitpid(socks, nullptr, 0);
  return 0;
}
