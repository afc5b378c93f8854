// The local proxy listener and its connection handler over real loopback
// sockets. The upstream client is replaced by a dialer that records each
// target and connects to a loopback target server (a loopback upstream
// would be refused by the address policy); the real upstream path runs in
// the namespace end-to-end test.

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <fmt/format.h>

#include <map>

#include "messages/proxy_addr.h"
#include "proxy_listener/http_request.h"
#include "proxy_listener/proxy_texts.h"
#include "proxy_listener/listener_internal.h"
#include "proxy_listener/pac_script.h"
#include "proxy_test_support.h"

using namespace proxy_listener;
using namespace proxy_test;
using socks5::Socks5Error;

namespace {

// Tests that switch the upstream copy this and change one field. The login and password are
// distinct words, so log checks can look for one and rule out the other.
const UpstreamProxy kUpstream{"upstream.test", "alice", "pw", 1080, UpstreamProxy::Kind::Socks5};

// Takes ints so that numbers and character literals can be mixed in one list; each value is cut to
// its low byte.
std::vector<std::uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<std::uint8_t> out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}
std::string str(std::initializer_list<int> v) {
  auto b = bytes(v);
  // Built from a range, not a C string, because SOCKS5 replies contain zero bytes: {5, 0} must
  // stay two bytes long.
  return std::string(b.begin(), b.end());
}

// Shared state between the test thread and the listener threads. A test sets the fields below,
// starts a listener, then talks to it through real sockets; the resolver and dialer callbacks read
// the tables and record what they were asked under the mutex.
class ListenerTest : public ::testing::Test {
 protected:
  struct Dialed {
    std::string host;
    std::uint16_t port;
    // The upstream as the dialer received it, which lets a test tell whether a connection used the
    // old or the new one after a switch.
    UpstreamProxy up;
  };

  // The two time limits are copied here, so a test must change them before it starts the listener.
  // The callbacks capture the fixture itself and read its other settings at the time of each
  // lookup or dial.
  ListenerOptions options() {
    ListenerOptions o;
    o.log = log.fn();
    o.first_byte_limit = first_byte_limit;
    o.request_limit = request_limit;
    // This machine's resolver for target names: the table below, nothing else.
    o.resolve = std::make_shared<ResolveOverride>(ResolveOverride{
        [this](std::string host) -> asio::awaitable<std::vector<asio::ip::address>> {
          std::vector<asio::ip::address> out;
          std::lock_guard lock(m);
          resolved.push_back(host);
          // A name missing from the table gives an empty list, which stands for a name this
          // machine cannot resolve.
          if (auto it = names.find(host); it != names.end())
            for (const auto& a : it->second) out.push_back(asio::ip::make_address(a));
          co_return out;
        }});
    o.dial = std::make_shared<DialOverride>(DialOverride{
        [this](const UpstreamProxy& up, std::string host, std::uint16_t port) -> asio::awaitable<DialResult> {
          // Makes the awaited calls return their error code instead of throwing, so a failed
          // connect can be turned into a Socks5Error below.
          constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
          auto ex = co_await asio::this_coro::executor;
          std::chrono::milliseconds delay;
          std::optional<Socks5Error> fail;
          std::uint16_t to;
          {
            // Settings are copied and the lock released before the first co_await. Held across the
            // delay, the mutex would block dials() in the test thread for as long as the timer
            // runs.
            std::lock_guard lock(m);
            dialed.push_back({host, port, up});
            delay = dial_delay;
            fail = dial_fail;
            to = target_port;
          }
          // Raised after the dial is recorded and before the delay. A test that sees 1 here knows
          // the entry is in the list and, with a delay set, can act while the dial is still
          // pending.
          ++dials_started;
          if (delay.count() > 0) {
            asio::steady_timer t(ex);
            t.expires_after(delay);
            co_await t.async_wait(tuple);
          }
          if (fail) co_return tl::unexpected(*fail);
          tcp::socket s(ex);
          // The requested host and port are recorded but not used for the connection, so names
          // such as site.test work without any DNS.
          auto [ec] = co_await s.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), to), tuple);
          if (ec) co_return tl::unexpected(Socks5Error{Socks5Error::Kind::Io, ec.message()});
          co_return std::move(s);
        }});
    return o;
  }

  // The listener threads use this fixture's log sink and dialer: each must
  // have ended before the fixture goes.
  void TearDown() override {
    // Handles are locals of the test body and are already destroyed here, which is what tells the
    // listeners to stop. The life objects outlive them and allow the wait.
    for (auto& life : lives) EXPECT_TRUE(life->wait_ended(std::chrono::seconds(3)));
  }

  // Hands a failure back to the caller, for tests that expect one. A failed start has no life to
  // wait for, so nothing is added to the list.
  tl::expected<ProxyListenerHandle, ListenerError> start_on(std::uint16_t port, UpstreamProxy up = kUpstream) {
    auto h = proxy_listener::start(std::move(up), port, {}, options());
    if (h) lives.push_back(h->life());
    return h;
  }

  ProxyListenerHandle start(std::vector<std::string> domains = {}) {
    // Port 0 lets the system pick a free port, so tests do not compete for a fixed number.
    auto h = proxy_listener::start(kUpstream, 0, std::move(domains), options());
    EXPECT_TRUE(h) << h.error().text;
    lives.push_back(h->life());
    return std::move(*h);
  }

  // Returns a copy made under the lock, so the caller can walk it while listener threads go on
  // adding dials.
  std::vector<Dialed> dials() {
    std::lock_guard lock(m);
    return dialed;
  }

  LogSink log;
  std::vector<std::shared_ptr<ListenerLife>> lives;
  std::mutex m;
  std::vector<Dialed> dialed;
  // Tests that expect a working tunnel overwrite this with the port of their TargetServer before
  // the first request.
  std::uint16_t target_port = 1;
  std::optional<Socks5Error> dial_fail;
  std::chrono::milliseconds dial_delay{0};
  std::atomic<int> dials_started{0};
  // Short, so that tests with a silent client end quickly.
  std::chrono::milliseconds first_byte_limit{300};
  std::chrono::milliseconds request_limit = kRequestLimit;
  std::map<std::string, std::vector<std::string>> names;  // what the fake resolver knows
  std::vector<std::string> resolved;                      // every name it was asked
};

// What a one-request HTTP exchange gives back, the connection closing after.
std::string http_exchange(std::uint16_t port, std::string_view request) {
  Client c(port);
  c.send(request);
  return c.read_all();
}

}  // namespace

TEST_F(ListenerTest, StartsOnItsOwnThreadAndStopsWhenReleased) {
  // Asking for a generation uses one up, so the listener started next gets exactly one more.
  auto before = next_generation();
  auto h = start();
  EXPECT_EQ(h.generation(), before + 1);
  EXPECT_NE(h.port(), 0);
  EXPECT_TRUE(log.wait_for(fmt::format("[proxy] листенер на 127.0.0.1:{}, поколение {}, апстрим upstream.test:1080 "
                                       "(логин «alice»)",
                                       h.port(), h.generation())));
  // The OS keeps the name cut to 15 bytes; the thread names itself first thing.
  bool named = false;
  // Polls for up to two seconds (200 times 10 ms), because the new thread may not have set its
  // name yet when start() returns.
  for (int i = 0; i < 200 && !named; ++i) {
    auto names = thread_names_of_this_process();
    named = std::find(names.begin(), names.end(), "vx-proxy-listen") != names.end();
    if (!named) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(named);
  EXPECT_EQ(log.count_containing("занят"), 0);  // port 0: no retry, no warning

  // Taken before the handle goes: the block below moves the handle into a local that is destroyed
  // at the closing brace, and the end of the thread can then be seen only through this object.
  auto life = h.life();
  { auto released = std::move(h); }
  EXPECT_TRUE(life->wait_ended(std::chrono::seconds(3)));
  EXPECT_EQ(log.count_containing("[proxy] листенер остановлен"), 1);
  for (const auto& l : log.lines()) EXPECT_EQ(l.find("pw"), std::string::npos) << l;
}

TEST_F(ListenerTest, RefusedUpstreamStartsNothing) {
  // The temporary handle is released at once; its generation is kept as the base for the count
  // below.
  const auto g1 = start().generation();
  auto r = start_on(0, UpstreamProxy{"10.0.0.1", "", "", 1080});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ListenerError::Code::InvalidInput);
  EXPECT_EQ(r.error().text, "такой адрес не разрешён");
  EXPECT_EQ(start().generation(), g1 + 1);  // the refused start took no number
}

TEST_F(ListenerTest, BusyPreferredPortFallsBackWithAWarning) {
  TargetServer holder(false);  // holds a port for the whole test
  auto h = start_on(holder.port());
  ASSERT_TRUE(h);
  EXPECT_NE(h->port(), holder.port());
  EXPECT_EQ(log.count_containing(fmt::format("[proxy] порт {} занят — листенер встал на {}; программам с ручной "
                                             "настройкой адрес придётся поправить",
                                             holder.port(), h->port())),
            1);
}

TEST_F(ListenerTest, FreePreferredPortIsTaken) {
  std::uint16_t free_port;
  {
    TargetServer probe(false);
    // The probe closes at the end of this block. Still open, it would hold the port and the
    // listener would fall back to another one.
    free_port = probe.port();
  }
  auto h = start_on(free_port);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->port(), free_port);
  EXPECT_EQ(log.count_containing("занят"), 0);
}

TEST_F(ListenerTest, ServesThePacScriptAndFixedReplies) {
  auto h = start({"*.Video.Test"});
  // Expected text is built from the listener's own shared state, so it carries the same port and
  // generation as the served script. The mixed-case domain must come out in lower case.
  const std::string pac = pac_reply(pac_script(*h.shared()));
  EXPECT_NE(pac.find("shExpMatch(host, \"*.video.test\")) return \"PROXY 127.0.0.1:" + std::to_string(h.port())),
            std::string::npos);
  struct Case {
    const char* request;
    std::string reply;
  };
  const Case cases[] = {
      {"GET /proxy.pac?v=7 HTTP/1.1\r\nHost: x\r\n\r\n", pac},
      {"POST /proxy.pac HTTP/1.1\r\n\r\n", pac},
      {"GET /PROXY.PAC HTTP/1.1\r\n\r\n", std::string(proxy_listener::texts::kReply404)},
      {"GET / HTTP/1.1\r\n\r\n", std::string(proxy_listener::texts::kReply404)},
      {"CONNECT /x HTTP/1.1\r\n\r\n", std::string(proxy_listener::texts::kReply404)},
      {"GET HTTP://site.test/ HTTP/1.1\r\n\r\n", std::string(proxy_listener::texts::kReply400)},
      {"GET https://site.test/ HTTP/1.1\r\n\r\n", std::string(proxy_listener::texts::kReply400)},
      {"OPTIONS * HTTP/1.1\r\n\r\n", std::string(proxy_listener::texts::kReply400)},
      {"CONNECT  HTTP/1.1\r\n\r\n", forbidden_reply()},  // empty target: "пустой адрес"
      {"CONNECT 192.168.1.1:443 HTTP/1.1\r\n\r\n", forbidden_reply()},
      {"GET http://printer/x HTTP/1.1\r\n\r\n", forbidden_reply()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(http_exchange(h.port(), c.request), c.reply);
  }
  EXPECT_EQ(h.stats()->pac_served.load(), 2u);
  EXPECT_EQ(h.stats()->local_refused.load(), 3u);
  EXPECT_TRUE(dials().empty());  // no refusal dialled anything
  // Only the first refusal line passed the 30-second gate.
  EXPECT_EQ(log.count_containing("— наружу не выпускаем"), 1);
  // This line passes the gate because the empty CONNECT comes first among the refused cases, so
  // the order of the table matters. The missing port shows up as 443, the CONNECT default.
  EXPECT_EQ(log.count_containing("[proxy] CONNECT :443: пустой адрес — наружу не выпускаем"), 1);
}

TEST_F(ListenerTest, ConnectTunnelCarriesEarlyBytesAndCountsTraffic) {
  TargetServer echo(true);
  target_port = echo.port();
  auto h = start();
  Client c(h.port());
  // Covers three things at once: a lower-case method, a target without a port, and eight bytes of
  // tunnel data sent in the same write as the head, which the proxy must keep and pass on.
  c.send("connect site.test HTTP/1.1\r\nHost: site.test\r\n\r\n\x16\x03\x01hello");
  EXPECT_EQ(c.read_n(proxy_listener::texts::kReplyTunnel.size()), proxy_listener::texts::kReplyTunnel);
  EXPECT_EQ(c.read_n(8), "\x16\x03\x01hello");  // the early bytes reached the target first
  c.send("more");
  EXPECT_EQ(c.read_n(4), "more");
  // Closes just the sending side. The end of the stream travels through the proxy to the echo
  // server, whose own close then comes back and ends the other direction.
  c.shutdown_write();
  bool closed = false;
  EXPECT_EQ(c.read_all(&closed), "");
  EXPECT_TRUE(closed);
  ASSERT_TRUE(echo.wait_connections(1));
  EXPECT_EQ(echo.received()[0], "\x16\x03\x01hellomore");
  ASSERT_EQ(dials().size(), 1u);
  EXPECT_EQ(dials()[0].host, "site.test");
  EXPECT_EQ(dials()[0].port, 443);
  EXPECT_EQ(dials()[0].up, kUpstream);
  EXPECT_EQ(h.stats()->opened.load(), 1u);
  // Counted once both directions ended.
  for (int i = 0; i < 100 && h.stats()->bytes_up.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  // The relay counts what it copied: the early bytes went out before it began.
  EXPECT_EQ(h.stats()->bytes_up.load(), 4u);
  // The echo returns the eight early bytes and the four of "more" through the relay, hence 12 down
  // against 4 up.
  EXPECT_EQ(h.stats()->bytes_down.load(), 12u);
}

TEST_F(ListenerTest, PlainHttpIsForwardedWithARewrittenHead) {
  TargetServer rec(false, "HTTP/1.0 200 OK\r\n\r\nbody");
  target_port = rec.port();
  auto h = start();
  Client c(h.port());
  c.send("POST http://site.test/a?b=1 HTTP/1.1\r\nHost: site.test\r\nProxy-Connection: keep-alive\r\n"
         "Content-Length: 4\r\n\r\nDATA");
  EXPECT_EQ(c.read_n(23), "HTTP/1.0 200 OK\r\n\r\nbody");
  // The target has answered, but the client's direction is still open; ending it lets the exchange
  // finish.
  c.shutdown_write();
  c.read_all();
  ASSERT_TRUE(rec.wait_connections(1));
  // The absolute URL is cut to its path, Proxy-Connection is gone and Connection: close is added.
  // The body arrived together with the head and must follow the new head unchanged.
  EXPECT_EQ(rec.received()[0],
            "POST /a?b=1 HTTP/1.1\r\nHost: site.test\r\nContent-Length: 4\r\nConnection: close\r\n\r\nDATA");
  EXPECT_EQ(dials().at(0).host, "site.test");
  EXPECT_EQ(dials().at(0).port, 80);
  EXPECT_EQ(h.stats()->opened.load(), 1u);
}

TEST_F(ListenerTest, FailedDialsAnswer502AndLogOncePerGap) {
  dial_fail = Socks5Error{Socks5Error::Kind::Protocol, "прокси отверг логин или пароль"};
  auto h = start();
  EXPECT_EQ(http_exchange(h.port(), "GET http://site.test:8080/ HTTP/1.1\r\n\r\n"), proxy_listener::texts::kReply502);
  // Fails within the gap opened by the HTTP request before it. It still counts, giving two
  // failures, but writes no second line: both kinds of request share one gate.
  EXPECT_EQ(http_exchange(h.port(), "CONNECT site.test:443 HTTP/1.1\r\n\r\n"), proxy_listener::texts::kReply502);
  EXPECT_EQ(h.stats()->failed.load(), 2u);
  EXPECT_EQ(log.count_containing("[proxy] HTTP site.test:8080 через прокси не открылся: прокси отверг логин или пароль"),
            1);
  EXPECT_EQ(log.count_containing("через прокси не открылся"), 1);
}

TEST_F(ListenerTest, Socks5Server) {
  TargetServer echo(true);
  target_port = echo.port();
  auto h = start();
  // Offers a single method, number 2 (user name and password), to show that the proxy answers 0
  // without looking for it in the list.
  const auto greeting_only_login = bytes({5, 1, 2});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> request;  // after the greeting
    std::string reply;
  };
  // The second reply byte tells the cases apart: 7 for an unsupported command, 8 for an unknown
  // address type, 2 for a forbidden target. Just the three answered with 2 raise local_refused.
  const Case cases[] = {
      {"BIND", bytes({5, 2, 0, 1, 192, 0, 2, 1, 0, 80}), str({5, 7, 0, 1, 0, 0, 0, 0, 0, 0})},
      {"ATYP 5", bytes({5, 1, 0, 5, 1, 2}), str({5, 8, 0, 1, 0, 0, 0, 0, 0, 0})},
      {"local name", bytes({5, 1, 0, 3, 9, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't', 0, 80}),
       str({5, 2, 0, 1, 0, 0, 0, 0, 0, 0})},
      {"private IPv4", bytes({5, 1, 0, 1, 10, 0, 0, 1, 0, 80}), str({5, 2, 0, 1, 0, 0, 0, 0, 0, 0})},
      {"loopback IPv6", bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}),
       str({5, 2, 0, 1, 0, 0, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client cl(h.port());
    cl.send(greeting_only_login);
    EXPECT_EQ(cl.read_n(2), str({5, 0}));  // no authentication, whatever was offered
    cl.send(c.request);
    bool closed = false;
    EXPECT_EQ(cl.read_all(&closed), c.reply);
    EXPECT_TRUE(closed);
  }
  EXPECT_TRUE(dials().empty());
  EXPECT_EQ(h.stats()->local_refused.load(), 3u);

  Client ok(h.port());
  ok.send(bytes({5, 1, 0}));
  EXPECT_EQ(ok.read_n(2), str({5, 0}));
  // Address type 4 with the 16 bytes of 2001:db8::1, then port 0x01bb, which is 443. The dialer
  // below receives the address as text in its short form.
  ok.send(bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x01, 0xbb}));
  EXPECT_EQ(ok.read_n(10), str({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  ok.send("ping");
  EXPECT_EQ(ok.read_n(4), "ping");
  ASSERT_EQ(dials().size(), 1u);
  EXPECT_EQ(dials()[0].host, "2001:db8::1");
  EXPECT_EQ(dials()[0].port, 443);
  EXPECT_EQ(h.stats()->opened.load(), 1u);
}

// Address forms the general address check lets through but that lead into
// this machine or the local network: each is refused as a SOCKS5 address, as
// a SOCKS5 name and as a CONNECT target, and nothing is dialled.
TEST_F(ListenerTest, EmbeddedAndReservedAddressesAreRefusedInEveryForm) {
  auto h = start();
  const char* hosts[] = {"::127.0.0.1",     "::ffff:0:127.0.0.1", "64:ff9b::127.0.0.1", "64:ff9b::c0a8:101",
                         "2002:7f00:1::1",  "2002:a00:1::",       "fec0::1",            "240.0.0.1",
                         "localhost.localdomain"};
  const std::string refused = str({5, 2, 0, 1, 0, 0, 0, 0, 0, 0});
  std::uint64_t expected_refusals = 0;
  for (const char* host : hosts) {
    SCOPED_TRACE(host);
    std::vector<std::vector<std::uint8_t>> requests;
    // A literal can also be sent in binary form, as type 4 or 1 with 16 or 4 octets. A host that
    // does not parse, such as localhost.localdomain, is tried as a name and by CONNECT, so it adds
    // two refusals instead of three.
    if (auto ip = messages::parse_ip_literal(host)) {
      auto r = bytes({5, 1, 0, ip->is_v6 ? 4 : 1});
      r.insert(r.end(), ip->octets.begin(), ip->octets.begin() + (ip->is_v6 ? 16 : 4));
      r.push_back(0);
      r.push_back(80);
      requests.push_back(std::move(r));
    }
    const std::string name = host;
    auto r = bytes({5, 1, 0, 3, static_cast<int>(name.size())});
    r.insert(r.end(), name.begin(), name.end());
    r.push_back(1);
    r.push_back(0xbb);
    requests.push_back(std::move(r));
    for (const auto& req : requests) {
      Client cl(h.port());
      cl.send(bytes({5, 1, 0}));
      EXPECT_EQ(cl.read_n(2), str({5, 0}));
      cl.send(req);
      bool closed = false;
      EXPECT_EQ(cl.read_all(&closed), refused);
      EXPECT_TRUE(closed);
      ++expected_refusals;
    }
    // An IPv6 host needs brackets in a CONNECT target, or its own colons could not be told from
    // the one before the port.
    const bool v6 = name.find(':') != std::string::npos;
    const std::string target = v6 ? "[" + name + "]:443" : name + ":443";
    EXPECT_EQ(http_exchange(h.port(), "CONNECT " + target + " HTTP/1.1\r\n\r\n"), forbidden_reply());
    ++expected_refusals;
  }
  EXPECT_TRUE(dials().empty());
  EXPECT_EQ(h.stats()->local_refused.load(), expected_refusals);
}

TEST_F(ListenerTest, Socks5DialFailureAndEscapedHostInTheLog) {
  dial_fail = Socks5Error{Socks5Error::Kind::TimedOut, "прокси молчит дольше 10 с"};
  auto h = start();
  Client cl(h.port());
  cl.send(bytes({5, 1, 0}));
  EXPECT_EQ(cl.read_n(2), str({5, 0}));
  // A name with a line separator and a fake log line in it (a plain line
  // break or any other control character is refused before the dial).
  std::string name = "a.test\xe2\x80\xa8[proxy]x\\";
  // The length field counts bytes, so the three-byte separator in the name adds three to it.
  auto req = bytes({5, 1, 0, 3, static_cast<int>(name.size())});
  req.insert(req.end(), name.begin(), name.end());
  req.push_back(0);
  req.push_back(80);
  cl.send(req);
  EXPECT_EQ(cl.read_all(), str({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(h.stats()->failed.load(), 1u);
  EXPECT_EQ(log.count_containing("[proxy] SOCKS5 a.test\\u{2028}[proxy]x\\\\:80 через прокси не открылся: прокси "
                                 "молчит дольше 10 с"),
            1);
  for (const auto& l : log.lines()) EXPECT_EQ(l.find('\n'), std::string::npos) << l;
}

TEST_F(ListenerTest, SilentAndEndlessClientsAreClosedWithoutReply) {
  auto h = start();
  {
    Client silent(h.port());
    bool closed = false;
    EXPECT_EQ(silent.read_all(&closed), "");  // closed after the 300 ms first-byte limit
    EXPECT_TRUE(closed);
  }
  {
    Client partial(h.port());
    // One full header line but no blank line after it, so the head stays incomplete and no PAC
    // script is served.
    partial.send("GET /proxy.pac HTTP/1.1\r\n");
    bool closed = false;
    EXPECT_EQ(partial.read_all(&closed), "");
    EXPECT_TRUE(closed);
  }
  {
    Client endless(h.port());
    // More than the 16384 bytes a head may take, with no line break in it.
    endless.send(std::string(20000, 'x'));
    bool closed = false;
    EXPECT_EQ(endless.read_all(&closed), "");
    EXPECT_TRUE(closed);
  }
  // Clients that never finished a request leave no trace in the statistics, neither as refusals
  // nor as failures.
  EXPECT_EQ(h.stats()->snapshot(), StatsCounters{});
}

// A SOCKS5 client that stops part-way through the negotiation is closed at
// the first-byte limit (300 ms here), whichever read it stopped in, without
// a reply beyond the method selection.
TEST_F(ListenerTest, StalledSocks5NegotiationIsClosedAtTheFirstByteLimit) {
  auto h = start();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> greeting;  // answered with 05 00 when complete
    std::vector<std::uint8_t> request;   // then this, and nothing more
  };
  const Case cases[] = {
      {"version and method count only", bytes({5, 1}), {}},
      {"half the methods", bytes({5, 2, 0}), {}},
      {"greeting, then nothing", bytes({5, 1, 0}), {}},
      {"half the request head", bytes({5, 1, 0}), bytes({5, 1})},
      {"name shorter than its length", bytes({5, 1, 0}), bytes({5, 1, 0, 3, 10, 'a', '.', 't'})},
      {"no port", bytes({5, 1, 0}), bytes({5, 1, 0, 1, 8, 8, 8, 8})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client cl(h.port());
    const auto t0 = std::chrono::steady_clock::now();
    cl.send(c.greeting);
    // Two leading bytes plus as many methods as the second one announces: {5, 1, 0} is complete at
    // three bytes, while {5, 2, 0} needs four. The size test comes first so that index 1 exists.
    // Waiting for an answer to an incomplete greeting would use up the time measured here.
    const bool complete = c.greeting.size() >= 2 && c.greeting.size() == 2u + c.greeting[1];
    if (complete) { EXPECT_EQ(cl.read_n(2), str({5, 0})); }
    if (!c.request.empty()) cl.send(c.request);
    bool closed = false;
    EXPECT_EQ(cl.read_all(&closed), "");
    const auto held = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(closed);  // within the client's 5 s
    // The clock was read after the client connected, when the proxy's 300 ms could already be
    // running, so the lower bound leaves some slack.
    EXPECT_GE(held, std::chrono::milliseconds(250));  // not before the limit
    EXPECT_LT(held, std::chrono::milliseconds(2500));
  }
  EXPECT_TRUE(dials().empty());
  EXPECT_EQ(h.stats()->snapshot(), StatsCounters{});
}

TEST_F(ListenerTest, SwitchingTheUpstreamCutsOpenTunnels) {
  TargetServer echo(true);
  target_port = echo.port();
  auto h = start();
  Client c(h.port());
  c.send("CONNECT site.test:443 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(c.read_n(proxy_listener::texts::kReplyTunnel.size()), proxy_listener::texts::kReplyTunnel);
  c.send("ping");
  EXPECT_EQ(c.read_n(4), "ping");

  const auto generation = h.generation();
  EXPECT_FALSE(switch_upstream(h, kUpstream));  // identical: nothing happens
  // A second round trip proves that the tunnel opened before the identical switch is still alive.
  c.send("pong");
  EXPECT_EQ(c.read_n(4), "pong");
  EXPECT_EQ(log.count_containing("сменился"), 0);

  auto refused = kUpstream;
  refused.host = "10.0.0.1";
  EXPECT_FALSE(switch_upstream(h, refused));
  EXPECT_EQ(log.count_containing("[proxy] апстрим листенера НЕ сменён (такой адрес не разрешён) — остаёмся на прежнем"),
            1);

  auto other = kUpstream;
  // Changing the password alone counts as a new upstream and cuts the tunnel. The log then shows
  // the same description on both sides of the arrow, since the password is left out.
  other.password = "new-secret";
  EXPECT_TRUE(switch_upstream(h, other));
  bool closed = false;
  // What arrives before the cut does not matter here, just that the connection ends.
  c.read_all(&closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(log.count_containing(fmt::format("[proxy] апстрим листенера сменился: upstream.test:1080 (логин «alice») → "
                                             "upstream.test:1080 (логин «alice»); порт {} и системная настройка прежние",
                                             h.port())),
            1);
  for (const auto& l : log.lines()) EXPECT_EQ(l.find("new-secret"), std::string::npos) << l;
  // Eight bytes, "ping" and "pong", did go up, but totals are added when a relay ends by itself.
  EXPECT_EQ(h.stats()->bytes_up.load(), 0u);  // a cut relay counts nothing
  EXPECT_EQ(current_upstream(*h.shared()), other);
  EXPECT_EQ(h.generation(), generation);  // the PAC URL stays as it was

  // The next connection dials with the new upstream.
  Client next(h.port());
  next.send("CONNECT site.test:443 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(next.read_n(proxy_listener::texts::kReplyTunnel.size()), proxy_listener::texts::kReplyTunnel);
  EXPECT_EQ(dials().back().up, other);
}

TEST_F(ListenerTest, SwitchWhileDiallingEndsTheTunnelAtOnce) {
  TargetServer echo(true);
  target_port = echo.port();
  // Keeps the dial pending long enough for the switch to fall in the middle of it.
  dial_delay = std::chrono::milliseconds(300);
  auto h = start();
  Client c(h.port());
  c.send("CONNECT site.test:443 HTTP/1.1\r\n\r\n");
  // Waits up to 1.5 seconds for the dial to begin. A switch made earlier would give the dialer the
  // new upstream and test something else.
  for (int i = 0; i < 300 && dials_started.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(dials_started.load(), 1);
  auto other = kUpstream;
  other.port = 1081;
  ASSERT_TRUE(switch_upstream(h, other));
  bool closed = false;
  EXPECT_EQ(c.read_all(&closed), proxy_listener::texts::kReplyTunnel);  // reported as set up, then cut
  EXPECT_TRUE(closed);
  EXPECT_EQ(dials()[0].up, kUpstream);  // the dial went on with the old copy
  EXPECT_EQ(h.stats()->opened.load(), 1u);
}

TEST_F(ListenerTest, DomainUpdatesTakeANewGenerationOnlyOnChange) {
  auto h = start({"a.test", "b.test"});
  const auto g = h.generation();
  // Comes down to the list already in use: the wildcard prefix, capitals and spaces are stripped
  // and the program name x.exe is dropped. Nothing changes, so the generation stays.
  EXPECT_FALSE(update_domains(h, {"*.A.TEST", " b.test ", "x.exe"}));
  EXPECT_EQ(h.generation(), g);
  // The same two names in another order do count as a change, and the served script lists them in
  // the new order.
  EXPECT_TRUE(update_domains(h, {"b.test", "a.test"}));
  EXPECT_GT(h.generation(), g);
  const std::string served = http_exchange(h.port(), "GET /proxy.pac HTTP/1.1\r\n\r\n");
  EXPECT_NE(served.find(fmt::format("поколение {}\n", h.generation())), std::string::npos);
  EXPECT_LT(served.find("\"b.test\""), served.find("\"a.test\""));
  // A program name is no domain, so the list ends up empty. The script then finishes with an
  // unconditional return of the proxy instead of a choice by host.
  EXPECT_TRUE(update_domains(h, {"chrome.exe"}));
  EXPECT_NE(http_exchange(h.port(), "GET /proxy.pac HTTP/1.1\r\n\r\n")
                .find(fmt::format("\n  return \"PROXY 127.0.0.1:{}\";\n}}\n", h.port())),
            std::string::npos);
}

TEST_F(ListenerTest, ReleasingTheHandleClosesOpenTunnels) {
  TargetServer echo(true);
  target_port = echo.port();
  // Held in an optional so that the handle can be destroyed in the middle of the test, while the
  // client is still connected.
  auto h = std::make_optional(start());
  Client c(h->port());
  c.send("CONNECT site.test:443 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(c.read_n(proxy_listener::texts::kReplyTunnel.size()), proxy_listener::texts::kReplyTunnel);
  // Must be fetched before the reset, as the handle is gone afterwards.
  auto life = h->life();
  h.reset();
  EXPECT_TRUE(log.wait_for("[proxy] листенер остановлен"));
  bool closed = false;
  c.read_all(&closed);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(life->wait_ended(std::chrono::seconds(3)));
}

TEST(DescribeUpstream, NeverThePassword) {
  EXPECT_EQ(describe_upstream({"p.test", "alice", "pw", 1080}), "p.test:1080 (логин «alice»)");
  // A password without a login is described as having no login, and the password itself is still
  // left out.
  EXPECT_EQ(describe_upstream({"p.test", "", "pw", 1080}), "p.test:1080 (без логина)");
  EXPECT_EQ(describe_upstream({"p.test", "bob", "pw", 3128, UpstreamProxy::Kind::HttpConnect}),
            "p.test:3128 (HTTP CONNECT, логин «bob»)");
}

// Names a resolver elsewhere reads differently from their text (a C library
// stops at the NUL, takes the zone id, IDNA folds full-width digits and
// dots), and names this machine resolves into its own network: each is
// refused like the address it stands for, by SOCKS5 and by CONNECT, and no
// upstream hears of it. A name that resolves to public addresses only, or
// not at all here, goes to the upstream as written.
TEST_F(ListenerTest, TargetNamesThatLeadHomeAreRefusedBeforeTheUpstream) {
  TargetServer echo(true);
  target_port = echo.port();
  // Filled before the listener starts, because its threads read the table later. In split.test a
  // single loopback address among public ones is enough to refuse the name.
  names = {{"internal.test", {"10.0.0.5"}},
           {"split.test", {"192.0.2.7", "127.0.0.1"}},
           {"mapped.test", {"::ffff:192.168.1.9"}},
           {"v6home.test", {"fd00::7"}},
           {"public.test", {"192.0.2.7", "2001:db8::7"}}};
  auto h = start();
  struct Case {
    const char* name;
    std::string host;
    bool refused;
  };
  // Names with a NUL are given an explicit length, as a plain literal would end there: nine
  // characters, the NUL and "x" make 11. The ideographic full stops are split into separate
  // literals because a digit straight after \x82 would be read as part of the escape.
  const Case cases[] = {
      {"NUL inside", std::string("127.0.0.1\0x", 11), true},
      {"NUL after a public name", std::string("public.test\0", 12), true},
      {"zone id", "::ffff:127.0.0.1%lo", true},
      {"zone id on a name", "public.test%25eth0", true},
      {"full-width digits", "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.\xef\xbc\x90.\xef\xbc\x90.\xef\xbc\x91", true},  // １２７.０.０.１
      {"ideographic full stops", "127\xe3\x80\x82" "0\xe3\x80\x82" "0\xe3\x80\x82" "1", true},
      {"full-width letters", "nas.\xef\xbd\x8c\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c", true},
      {"Arabic-Indic digits", "\xd9\xa1\xd9\xa2\xd9\xa7.0.0.1", true},
      {"tab inside", "public\t.test", true},
      {"line break inside", "a.test\n[proxy]x", true},
      {"resolves to a private address", "internal.test", true},
      {"one of its addresses is loopback", "split.test", true},
      {"IPv4-mapped private address", "mapped.test", true},
      {"unique-local IPv6 address", "v6home.test", true},
      {"public addresses only", "public.test", false},
      {"not resolved here", "upstream-only.test", false},
      {"Cyrillic name", "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.test", false},  // пример.test
  };
  std::size_t want_refused = 0, want_dials = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Client cl(h.port());
      cl.send(str({5, 1, 0}));
      ASSERT_EQ(cl.read_n(2), str({5, 0}));
      // Joined as std::string so that a NUL inside the host is sent like any other byte. The last
      // two bytes are the port, 0x1f90, or 8080.
      std::string req = str({5, 1, 0, 3, static_cast<int>(c.host.size())}) + c.host + str({0x1f, 0x90});
      cl.send(req);
      // Reads exactly ten bytes, the size of both the success and the refusal reply, since an
      // accepted connection stays open afterwards.
      const std::string reply = cl.read_n(10);
      ASSERT_EQ(reply.size(), 10u);
      EXPECT_EQ(static_cast<int>(reply[1]), c.refused ? 0x02 : 0x00);
    }
    {
      Client cl(h.port());
      cl.send("CONNECT " + c.host + ":443 HTTP/1.1\r\n\r\n");
      // A refusal closes the connection; a tunnel stays open after its 39 bytes.
      const std::string reply = c.refused ? cl.read_all() : cl.read_n(39);
      if (c.refused) {
        EXPECT_EQ(reply.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << reply;
      } else {
        EXPECT_EQ(reply.rfind("HTTP/1.1 200 Connection Established\r\n\r\n", 0), 0u) << reply;
      }
    }
    (c.refused ? want_refused : want_dials) += 2;
    std::size_t dialled_here = 0;
    // Compares the host byte for byte, so an accepted name must reach the dialer unchanged, once
    // through SOCKS5 and once through CONNECT.
    for (const auto& d : dials()) dialled_here += d.host == c.host;
    EXPECT_EQ(dialled_here, c.refused ? 0u : 2u);
  }
  EXPECT_EQ(h.stats()->local_refused.load(), want_refused);
  EXPECT_EQ(dials().size(), want_dials);
  // The text rules decide before any lookup: only plain names were resolved.
  std::lock_guard lock(m);
  for (const auto& r : resolved) {
    EXPECT_EQ(r.find('\0'), std::string::npos);
    EXPECT_EQ(r.find('%'), std::string::npos);
  }
  // Without this the loop above would also pass if the resolver had not been asked about a single
  // name.
  EXPECT_FALSE(resolved.empty());
}

// A program that sends its request in pieces, each piece well within the
// per-read limit, is closed at the request deadline all the same, in an
// HTTP head and in the SOCKS5 exchange (whose every field is its own read),
// without a reply and without a dial.
TEST_F(ListenerTest, TrickledRequestIsClosedAtItsDeadline) {
  // Longer than the 100 and 400 ms gaps below, so no single read times out and the 1500 ms request
  // deadline is what closes the connection. Both must be set before start().
  first_byte_limit = std::chrono::milliseconds(1000);
  request_limit = std::chrono::milliseconds(1500);
  auto h = start();
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // one every `gap`; the last ones never come
    std::chrono::milliseconds gap;
    std::string answer;  // all the client gets before the close
  };
  std::vector<std::string> head{"GET http://site.test/ HTTP/1.1\r\nX-Slow: "};
  // Sixty bytes at 100 ms apart would take six seconds, far beyond the deadline, and the blank
  // line is not among them.
  for (int i = 0; i < 60; ++i) head.push_back("a");
  // In the SOCKS5 case pieces leave at 0, 400, 800 and 1200 ms. The greeting is complete and
  // answered with 05 00, and the name length 11 has arrived, but the name itself would come at
  // 1600 ms, after the deadline.
  const Case cases[] = {
      {"HTTP head, a byte every 100 ms", head, std::chrono::milliseconds(100), ""},
      {"SOCKS5, a field every 400 ms",
       {str({5, 1}), str({0}), str({5, 1, 0, 3}), str({11}), "target.test", str({0, 80}), "x", "x", "x"},
       std::chrono::milliseconds(400),
       str({5, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client cl(h.port());
    const auto t0 = std::chrono::steady_clock::now();
    bool closed = false;
    std::string got;
    for (std::size_t i = 0; i < c.pieces.size() && !closed; ++i) {
      if (i > 0) std::this_thread::sleep_for(c.gap);
      cl.send(c.pieces[i]);
      // Drains what has arrived without waiting, so the sleeps alone set the pace. EAGAIN means
      // open but empty for now; zero bytes or another error, such as a reset after writing to a
      // closed peer, counts as closed.
      for (;;) {
        char buf[64];
        const ssize_t n = ::recv(cl.fd(), buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          got.append(buf, static_cast<std::size_t>(n));
          continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
        break;
      }
    }
    const auto held = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(closed);
    EXPECT_EQ(got, c.answer);
    EXPECT_GE(held, std::chrono::milliseconds(1450));
    // Below the time either case needs to send all its pieces (3.2 s for the nine SOCKS5 ones), so
    // passing means the proxy ended the exchange early.
    EXPECT_LT(held, std::chrono::milliseconds(3000));
  }
  EXPECT_TRUE(dials().empty());
  EXPECT_EQ(h.stats()->snapshot(), StatsCounters{});
}
