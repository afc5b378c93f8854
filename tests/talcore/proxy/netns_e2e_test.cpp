// End to end inside a network namespace that the test makes for itself
// (nothing can leave it: it has only its loopback device). Documentation-
// range addresses on that loopback stand for the internet, a hosts file
// names them, microsocks (with a login) is the channel's upstream, tinyproxy
// the HTTP CONNECT upstream, Python's http.server the target, and curl the
// local program that uses our listener. Every ctest case runs in its own
// process and so in its own namespace.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <random>

#include "proxy_listener/pac_script.h"
#include "proxy_listener/proxy_listener.h"
#include "proxy_test_support.h"
#include "support/scratch.h"

using namespace proxy_listener;
using namespace proxy_test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTargetIp = "192.0.2.10";     // target.test
constexpr const char* kSocksIp = "198.51.100.1";    // upstream.test (microsocks)
constexpr const char* kHttpProxyIp = "198.51.100.2";  // httpup.test (tinyproxy)
constexpr const char* kSilentIp = "198.51.100.3";   // silent.test: accepts, never answers
constexpr std::uint16_t kTargetPort = 8080;
constexpr std::uint16_t kEchoPort = 9000;

int run(const std::string& cmd) {
  int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// curl with a clean environment: no proxy variables from outside.
struct CurlResult {
  int status;
  std::string out;
};
CurlResult curl(const std::string& args) {
  std::string cmd = "env -i PATH=/usr/bin:/bin curl -sS --max-time 20 " + args + " 2>&1";
  CurlResult r{-1, {}};
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

bool wait_for_port(const char* ip, std::uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A child that dies with the test process (so nothing outlives the namespace).
pid_t spawn(std::vector<std::string> argv, const fs::path& log) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

class Netns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      skip_ = "a network namespace needs root here";
      return;
    }
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
      skip_ = std::string("cannot create a network namespace: ") + std::strerror(errno);
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      failure_ = std::string("mount namespace not private: ") + std::strerror(errno);
      return;
    }
    dir_ = new tal_test::ScratchDir();
    const fs::path d = dir_->path();
    tal_test::write_file(d / "hosts",
                         fmt::format("127.0.0.1 localhost\n{} target.test\n{} upstream.test\n{} httpup.test\n"
                                     "{} silent.test\n10.0.0.5 internal.test\n127.0.0.1 loopname.test\n",
                                     kTargetIp, kSocksIp, kHttpProxyIp, kSilentIp));
    tal_test::write_file(d / "resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    for (const char* f : {"hosts", "resolv.conf"}) {
      const std::string etc = std::string("/etc/") + f;
      if (::mount((d / f).c_str(), etc.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        failure_ = "bind mount of " + etc + " failed: " + std::strerror(errno);
        return;
      }
    }
    if (run("ip link set lo up") != 0) {
      failure_ = "ip link set lo up failed";
      return;
    }
    for (const char* ip : {kTargetIp, kSocksIp, kHttpProxyIp, kSilentIp})
      if (run(fmt::format("ip addr add {}/32 dev lo", ip)) != 0) {
        failure_ = std::string("ip addr add failed for ") + ip;
        return;
      }

    fs::create_directories(d / "www");
    std::mt19937 rng(15);
    std::string file(200 * 1024, '\0');
    for (auto& c : file) c = static_cast<char>(rng());
    tal_test::write_file(d / "www" / "file.bin", file);
    tal_test::write_file(d / "tinyproxy.conf",
                         fmt::format("User nobody\nGroup nogroup\nPort 8888\nListen {}\nTimeout 30\nLogLevel Error\n"
                                     "MaxClients 20\nBasicAuth alice secret\nDisableViaHeader Yes\n",
                                     kHttpProxyIp));
    pids_.push_back(spawn({"/usr/bin/python3", "-m", "http.server", std::to_string(kTargetPort), "--bind", kTargetIp,
                           "--directory", (d / "www").string()},
                          d / "http.log"));
    pids_.push_back(spawn({"/usr/bin/microsocks", "-i", kSocksIp, "-p", "1080", "-u", "alice", "-P", "secret"},
                          d / "microsocks.log"));
    pids_.push_back(spawn({"/usr/bin/tinyproxy", "-d", "-c", (d / "tinyproxy.conf").string()}, d / "tinyproxy.log"));
    // Accepts into its backlog and never answers: an upstream that stays silent.
    silent_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1080);
    ::inet_pton(AF_INET, kSilentIp, &a.sin_addr);
    ::bind(silent_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(silent_fd_, 16);
    echo_ = new TargetServer(true, {}, kTargetIp, kEchoPort);
    if (!wait_for_port(kTargetIp, kTargetPort) || !wait_for_port(kSocksIp, 1080) ||
        !wait_for_port(kHttpProxyIp, 8888))
      failure_ = "a test server did not come up";
  }

  static void TearDownTestSuite() {
    delete echo_;
    echo_ = nullptr;
    for (pid_t pid : pids_) {
      ::kill(pid, SIGTERM);
      int st;
      ::waitpid(pid, &st, 0);
    }
    pids_.clear();
    if (silent_fd_ >= 0) ::close(silent_fd_);
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(failure_.empty()) << failure_;
  }

  static UpstreamProxy socks_upstream(std::string password = "secret") {
    return {"upstream.test", "alice", std::move(password), 1080, UpstreamProxy::Kind::Socks5};
  }

  ProxyListenerHandle listen(UpstreamProxy up, std::vector<std::string> domains = {}, ListenerOptions o = {}) {
    auto h = proxy_listener::start(std::move(up), 0, std::move(domains), std::move(o));
    EXPECT_TRUE(h) << h.error().text;
    lives_.push_back(h->life());
    return std::move(*h);
  }
  // A listener thread still running at exit would log into torn-down statics.
  void TearDown() override {
    for (auto& life : lives_) EXPECT_TRUE(life->wait_ended(std::chrono::seconds(3)));
  }
  std::vector<std::shared_ptr<ListenerLife>> lives_;
  std::string log_text() const { return tal_test::read_file(dir_->path() / "TALVORIN" / "client.log"); }
  bool log_has(const std::string& part) const {
    for (int i = 0; i < 100; ++i) {
      if (log_text().find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::string file() const { return tal_test::read_file(dir_->path() / "www" / "file.bin"); }
  fs::path out(const char* name) const { return dir_->path() / name; }

  static inline std::string skip_, failure_;
  static inline tal_test::ScratchDir* dir_ = nullptr;
  static inline std::vector<pid_t> pids_;
  static inline int silent_fd_ = -1;
  static inline TargetServer* echo_ = nullptr;

  std::unique_ptr<tal_test::EnvOverride> appdata_ =
      dir_ ? std::make_unique<tal_test::EnvOverride>("APPDATA", dir_->path().string()) : nullptr;
  bool made_ = dir_ && fs::create_directories(dir_->path() / "TALVORIN");
};

const std::string kUrl = fmt::format("http://target.test:{}/file.bin", kTargetPort);

}  // namespace

TEST_F(Netns, CurlFetchesThroughSocks5HostnameHttpAndConnect) {
  auto h = listen(socks_upstream());
  const std::string proxy = fmt::format("127.0.0.1:{}", h.port());
  struct Case {
    const char* name;
    std::string args;
  };
  const Case cases[] = {
      {"socks5-hostname", "--socks5-hostname " + proxy},
      {"plain http", "-x http://" + proxy},
      {"CONNECT", "-p -x http://" + proxy},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path o = out(("fetched" + std::to_string(n++)).c_str());
    auto r = curl(c.args + " -o '" + o.string() + "' " + kUrl);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(tal_test::read_file(o) == file()) << "the fetched file differs";
  }
  EXPECT_EQ(h.stats()->opened.load(), 3u);
  EXPECT_EQ(h.stats()->failed.load(), 0u);
}

TEST_F(Netns, LoopbackTargetGetsTheForbiddenReply) {
  auto h = listen(socks_upstream());
  auto r = curl(fmt::format("-i -x http://127.0.0.1:{} http://127.0.0.1:{}/file.bin", h.port(), kTargetPort));
  EXPECT_NE(r.out.find("HTTP/1.1 403 Forbidden\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Content-Length: 103\r\n"), std::string::npos);
  EXPECT_NE(r.out.find("\r\n\r\nПрокси канала не выпускает соединения в локальную сеть.\n"), std::string::npos);
  EXPECT_TRUE(log_has(fmt::format("[proxy] HTTP 127.0.0.1:{}: такой адрес не разрешён — наружу не выпускаем",
                                  kTargetPort)));
  // And by SOCKS5: curl reports the refusal, nothing is fetched.
  auto s = curl(fmt::format("--socks5-hostname 127.0.0.1:{} http://localhost:{}/file.bin", h.port(), kTargetPort));
  EXPECT_NE(s.status, 0);
  EXPECT_EQ(h.stats()->local_refused.load(), 2u);
}

TEST_F(Netns, PacScriptIsServedAndEvaluatedByPacparser) {
  auto h = listen(socks_upstream(), {"target.test"});
  const fs::path pac = out("proxy.pac");
  auto r = curl(fmt::format("-D '{}' -o '{}' 'http://127.0.0.1:{}/proxy.pac?v={}'", out("pac.head").string(),
                            pac.string(), h.port(), h.generation()));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(tal_test::read_file(out("pac.head")).find("Content-Type: application/x-ns-proxy-autoconfig\r\n"),
            std::string::npos);
  auto eval = tal_test::run_python(tal_test::source_dir() / "tests/talcore/proxy/pac_eval.py",
                                   "'" + pac.string() + "' target.test cdn.target.test other.test printer");
  ASSERT_EQ(eval.status, 0) << eval.out;
  const std::string p = fmt::format("PROXY 127.0.0.1:{}", h.port());
  EXPECT_NE(eval.out.find("target.test " + p + "\n"), std::string::npos) << eval.out;
  EXPECT_NE(eval.out.find("cdn.target.test " + p + "\n"), std::string::npos) << eval.out;
  EXPECT_NE(eval.out.find("other.test DIRECT\n"), std::string::npos) << eval.out;
  EXPECT_NE(eval.out.find("printer DIRECT\n"), std::string::npos) << eval.out;
  EXPECT_EQ(h.stats()->pac_served.load(), 1u);
}

TEST_F(Netns, WrongUpstreamPasswordGives502AndTheLogLine) {
  auto h = listen(socks_upstream("wrong"));
  auto r = curl(fmt::format("-o /dev/null -w '%{{http_code}}' -x http://127.0.0.1:{} {}", h.port(), kUrl));
  EXPECT_EQ(r.out, "502");
  EXPECT_TRUE(log_has(fmt::format("[proxy] HTTP target.test:{} через прокси не открылся: прокси отверг логин или пароль",
                                  kTargetPort)))
      << log_text();
  EXPECT_EQ(log_text().find("wrong"), std::string::npos);  // never the password
  EXPECT_EQ(h.stats()->failed.load(), 1u);
}

TEST_F(Netns, SwitchingTheUpstreamCutsAnOpenTunnel) {
  auto h = listen(socks_upstream());
  Client c(h.port());
  c.send(fmt::format("CONNECT target.test:{} HTTP/1.1\r\n\r\n", kEchoPort));
  ASSERT_EQ(c.read_n(39), "HTTP/1.1 200 Connection Established\r\n\r\n");
  c.send("ping");
  ASSERT_EQ(c.read_n(4), "ping");
  auto other = socks_upstream();
  other.login = "bob";
  ASSERT_TRUE(switch_upstream(h, other));
  bool closed = false;
  c.read_all(&closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(h.stats()->bytes_up.load(), 0u);
  EXPECT_TRUE(log_has("[proxy] апстрим листенера сменился: upstream.test:1080 (логин «alice») → upstream.test:1080 "
                      "(логин «bob»)"));
}

TEST_F(Netns, HttpConnectUpstreamServesAKindOneEntry) {
  UpstreamProxy up{"httpup.test", "alice", "secret", 8888, UpstreamProxy::Kind::HttpConnect};
  auto h = listen(up);
  for (const std::string& args : {fmt::format("--socks5-hostname 127.0.0.1:{}", h.port()),
                                 fmt::format("-x http://127.0.0.1:{}", h.port())}) {
    SCOPED_TRACE(args);
    const fs::path o = out("via-tinyproxy");
    auto r = curl(args + " -o '" + o.string() + "' " + kUrl);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(tal_test::read_file(o) == file());
  }
  up.password = "bad";
  auto bad = listen(up);
  auto r = curl(fmt::format("-o /dev/null -w '%{{http_code}}' -p -x http://127.0.0.1:{} {}", bad.port(), kUrl));
  EXPECT_NE(r.out.find("502"), std::string::npos) << r.out;
  EXPECT_TRUE(log_has("через прокси не открылся: прокси отверг логин или пароль"));
}

TEST_F(Netns, UpstreamInAPrivateNetworkIsNeverDialled) {
  auto h = listen({"internal.test", "", "", 1080});
  auto r = curl(fmt::format("-o /dev/null -w '%{{http_code}}' -x http://127.0.0.1:{} {}", h.port(), kUrl));
  EXPECT_EQ(r.out, "502");
  EXPECT_TRUE(log_has("через прокси не открылся: прокси 10.0.0.5 ведёт во внутреннюю сеть — отказ")) << log_text();
}

TEST_F(Netns, SilentUpstreamRunsIntoTheTimeLimit) {
  ListenerOptions o;
  o.dial_limit = std::chrono::seconds(1);
  auto h = listen({"silent.test", "", "", 1080}, {}, o);
  Client c(h.port());
  c.send(std::string("\x05\x01\x00", 3));
  ASSERT_EQ(c.read_n(2), std::string("\x05\x00", 2));
  c.send(std::string("\x05\x01\x00\x03\x0btarget.test\x1f\x90", 18));
  EXPECT_EQ(c.read_all(), std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
  EXPECT_TRUE(log_has("[proxy] SOCKS5 target.test:8080 через прокси не открылся: прокси молчит дольше 1 с"))
      << log_text();
}

// Targets that a resolver could take into this machine although their text
// is no literal address the checks refuse: microsocks, a C program, would
// read "127.0.0.1\0x" as 127.0.0.1 and take the zone id; loopname.test and
// internal.test are names the hosts file gives loopback and private
// addresses. Each is refused by SOCKS5 (REP 0x02) and by CONNECT (403), and
// the listening socket on loopback never sees a connection; target.test
// still goes through.
TEST_F(Netns, HostileTargetNamesNeverReachTheUpstream) {
  constexpr std::uint16_t kHomePort = 7070;
  TargetServer home(false, {}, "127.0.0.1", kHomePort);
  auto h = listen(socks_upstream());
  struct Case {
    const char* name;
    std::string host;
    std::uint8_t rep;
  };
  const Case cases[] = {
      {"NUL", std::string("127.0.0.1\0x", 11), 0x02},
      {"zone id", "::ffff:127.0.0.1%lo", 0x02},
      {"full-width digits", "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.\xef\xbc\x90.\xef\xbc\x90.\xef\xbc\x91", 0x02},
      {"name of a loopback address", "loopname.test", 0x02},
      {"name of a private address", "internal.test", 0x02},
      {"public name", "target.test", 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client cl(h.port());
    cl.send(std::string("\x05\x01\x00", 3));
    ASSERT_EQ(cl.read_n(2), std::string("\x05\x00", 2));
    const std::uint16_t port = c.rep == 0 ? kTargetPort : kHomePort;
    std::string req("\x05\x01\x00\x03", 4);
    req += static_cast<char>(c.host.size());
    req += c.host;
    req += static_cast<char>(port >> 8);
    req += static_cast<char>(port & 0xFF);
    cl.send(req);
    const std::string reply = cl.read_n(10);
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(static_cast<std::uint8_t>(reply[1]), c.rep);
  }
  auto r = curl(fmt::format("-o /dev/null -w '%{{http_code}}' -p -x http://127.0.0.1:{} http://loopname.test:{}/",
                            h.port(), kHomePort));
  EXPECT_NE(r.out.find("403"), std::string::npos) << r.out;
  EXPECT_EQ(h.stats()->local_refused.load(), 6u);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(home.received().empty()) << "a refused name reached the loopback target";
}
