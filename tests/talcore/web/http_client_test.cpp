// The HTTP client against peers we did not write: Debian's nginx with a
// test CA made by the openssl command line, and a scripted Python peer that
// echoes the exact request bytes, stays silent or trickles its body.

#include "httpc/http_client.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <thread>

#include "httpc/shared_client.h"
#include "test_web.h"

namespace {

using namespace std::chrono_literals;
using tal_test::Nginx;
using tal_test::NginxSite;
using tal_test::RawPeer;

// Builds a new client on each call, so loop cases never share one. A nullopt user agent stays
// distinct from an empty one, and the 5 s default bounds tests that are not about time.
httpc::Client client(std::chrono::milliseconds timeout = 5s, std::optional<std::string> ua = std::nullopt) {
  auto c = httpc::Client::build(httpc::ClientOptions{timeout, std::move(ua)});
  EXPECT_TRUE(c.has_value());
  return *c;
}

// Leaves every field but the URL at its default, so a test that sets another field shows exactly
// what it depends on.
httpc::Request get(std::string url) {
  httpc::Request r;
  r.url = std::move(url);
  return r;
}

std::string local(int port, const std::string& path = "/x") { return "http://127.0.0.1:" + std::to_string(port) + path; }

// ---------------------------------------------------------------- request head

TEST(HttpClient, SendsNoHeadersBeyondHostAndTheCallersOwn) {
  // The echo peer returns the request it received as the response body, so comparing r->body
  // compares what went over the wire.
  RawPeer peer("echo");
  ASSERT_TRUE(peer.ready());
  // The port is known only at run time, so the expected Host line is assembled after the peer is
  // ready.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n";
  struct Case {
    const char* name;
    std::optional<std::string> ua;
    httpc::Method method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string want;
  };
  // Each expected text is a whole request, so one extra header, such as a default Accept, fails
  // the row. Header names keep the caller's spelling and order, and Content-Length counts body
  // bytes: {"a":1} is 7. The GET rows, which have no body, expect no Content-Length at all.
  const Case cases[] = {
      {"bare get", std::nullopt, httpc::Method::Get, {}, "", "GET /x HTTP/1.1\r\n" + host + "\r\n"},
      {"user agent", "Ladaks/1.0", httpc::Method::Get, {}, "", "GET /x HTTP/1.1\r\n" + host + "User-Agent: Ladaks/1.0\r\n\r\n"},
      {"json post",
       std::nullopt,
       httpc::Method::Post,
       {{"content-type", "application/json"}},
       R"({"a":1})",
       "POST /x HTTP/1.1\r\n" + host + "content-type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\":1}"},
      // A body past libcurl's Expect threshold still goes without "Expect:".
      {"big post",
       std::nullopt,
       httpc::Method::Post,
       {{"content-type", "application/json"}},
       std::string(2'000'000, 'b'),
       "POST /x HTTP/1.1\r\n" + host + "content-type: application/json\r\nContent-Length: 2000000\r\n\r\n" + std::string(2'000'000, 'b')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = get(local(peer.port()));
    req.method = c.method;
    req.headers = c.headers;
    req.body = c.body;
    auto r = client(5s, c.ua).perform_blocking(req);
    // This must be fatal, because the lines after it read the response through r.
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, c.want);
  }
}

TEST(HttpClient, RefusesHeadersThatWouldSplitTheRequest) {
  auto req = get("http://127.0.0.1:9/x");
  // The CR LF would end the x-a line and turn the rest of the value into a second header.
  // Expecting Build means the request is refused while it is put together, so nothing has to
  // listen on the port in the URL.
  req.headers = {{"x-a", "1\r\nInjected: yes"}};
  auto r = client().perform_blocking(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, httpc::ErrorKind::Build);
}

TEST(HttpClient, IgnoresProxiesFromTheEnvironment) {
  RawPeer peer("echo");
  ASSERT_TRUE(peer.ready());
  // The overrides are named locals because they must last until the request has finished; an
  // unnamed temporary would be destroyed at the end of its own statement.
  tal_test::EnvOverride a("http_proxy", "http://127.0.0.1:9");
  tal_test::EnvOverride b("HTTPS_PROXY", "http://127.0.0.1:9");
  tal_test::EnvOverride c("https_proxy", "http://127.0.0.1:9");
  tal_test::EnvOverride d("ALL_PROXY", "socks5://127.0.0.1:9");
  tal_test::EnvOverride e("all_proxy", "socks5://127.0.0.1:9");
  tal_test::EnvOverride f("no_proxy", std::nullopt);
  auto r = client().perform_blocking(get(local(peer.port())));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  // rfind with position 0 is a starts-with check. It also tells direct from proxied traffic: a
  // request meant for a proxy would carry the full URL after GET, not "/x".
  EXPECT_EQ(r->body.rfind("GET /x HTTP/1.1\r\n", 0), 0u) << "went somewhere else: " << r->body;
}

// The accepted form is the http scheme, a host and an explicit port, with nothing after them.
// Credentials, a path, a query, a missing port and line breaks are each refused. Only build()
// runs, so none of these proxies has to exist.
TEST(HttpClient, ProxyOptionTakesOnlyAnHttpHostAndPort) {
  const struct {
    const char* proxy;
    bool ok;
  } cases[] = {
      {"http://127.0.0.1:8080", true},     {"http://localhost:3128", true},          {"127.0.0.1:8080", false},
      {"socks5://127.0.0.1:1080", false},  {"https://127.0.0.1:8080", false},        {"http://u:p@127.0.0.1:8080", false},
      {"http://127.0.0.1:8080/p", false},  {"http://127.0.0.1", false},              {"http://127.0.0.1:8080?x=1", false},
      {"http://127.0.0.1:1\r\nX: y", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    // The explicit std::string makes "" an engaged optional. An empty proxy is therefore an error,
    // unlike nullopt, which means no proxy was named.
    auto built = httpc::Client::build(httpc::ClientOptions{1s, std::nullopt, std::string(c.proxy)});
    EXPECT_EQ(built.has_value(), c.ok);
    if (!built) {
      EXPECT_EQ(built.error().kind, httpc::ErrorKind::Build);
    }
  }
}

TEST(HttpClient, NamedProxyTakesEveryRequestWhateverTheEnvironmentSays) {
  RawPeer peer("echo");
  ASSERT_TRUE(peer.ready());
  // Declared before the proxy, so it is destroyed after it and the directory outlasts the process
  // that uses it.
  tal_test::ScratchDir dir;
  tal_test::TinyProxy proxy(dir.path());
  ASSERT_TRUE(proxy.ready());
  // The environment pulls both ways: http_proxy names a different proxy, while the two no-proxy
  // variables would exempt the peer's address. The option has to win over all three.
  tal_test::EnvOverride a("http_proxy", "http://127.0.0.1:9");
  tal_test::EnvOverride b("no_proxy", "*");
  tal_test::EnvOverride c("NO_PROXY", "127.0.0.1,localhost");
  auto built = httpc::Client::build(httpc::ClientOptions{5s, std::nullopt, "http://" + proxy.address()});
  ASSERT_TRUE(built);
  auto r = built->perform_blocking(get(local(peer.port())));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  // The peer sees a plain path because the proxy has already rewritten the request line. A direct
  // request would look the same here, so the proxy's log has to show that the request passed
  // through it, with the full URL in its request line.
  EXPECT_EQ(r->body.rfind("GET /x HTTP/1.1\r\n", 0), 0u) << r->body;
  EXPECT_NE(proxy.log().find("GET " + local(peer.port()) + " HTTP/1.1"), std::string::npos) << proxy.log();
}

TEST(HttpClient, OnlyHttpAndHttpsUrls) {
  // Besides foreign schemes, the list holds a relative path, a URL without a host and an address
  // without a scheme. libcurl alone would guess http for the last one; here it must be a BadUrl.
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/", "dict://127.0.0.1/", "/relative/path",
                          "http://", "127.0.0.1:80/x"}) {
    SCOPED_TRACE(url);
    auto r = client().perform_blocking(get(url));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, httpc::ErrorKind::BadUrl);
  }
}

// ---------------------------------------------------------------- time limit

TEST(HttpClient, TimeLimitCoversTheWholeRequest) {
  RawPeer silent("silent");
  RawPeer trickle("trickle", {"100", "50"});  // 100 bytes over 5 s
  ASSERT_TRUE(silent.ready() && trickle.ready());
  // The kind tells how far the exchange got. The silent peer never sends a head, so the limit ends
  // in Send; the trickling peer has sent its head and part of the body, so it ends in Body.
  const std::pair<int, httpc::ErrorKind> cases[] = {{silent.port(), httpc::ErrorKind::Send}, {trickle.port(), httpc::ErrorKind::Body}};
  for (const auto& [port, kind] : cases) {
    SCOPED_TRACE(port);
    const auto t0 = std::chrono::steady_clock::now();
    // At one byte per 50 ms, about 12 of the 100 bytes arrive within 600 ms. A limit that
    // restarted with each byte would never fire, so this separates a total limit from an idle one.
    auto r = client(600ms).perform_blocking(get(local(port)));
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, kind);
    EXPECT_NE(r.error().message.find("timed out"), std::string::npos) << r.error().message;
    // The 50 ms of slack allows for timer granularity while still catching a client that gives up
    // early.
    EXPECT_GE(took, 550ms);
    EXPECT_LT(took, 3s);  // well before the trickle would have ended
  }
}

// ---------------------------------------------------------------- body cap

TEST(HttpClient, BodyCapStopsDeclaredAndActualOverruns) {
  // The two "declare" arguments are the announced length and the number of bytes really sent, so
  // {"2000", "100"} ends 1900 bytes early. A chunked response announces no length, so its overrun
  // shows only while the body is being read.
  RawPeer declared("declare", {"5000", "5000"});
  RawPeer chunked_over("chunked", {"3000"});
  RawPeer chunked_exact("chunked", {"2000"});
  RawPeer declared_exact("declare", {"2000", "2000"});
  RawPeer short_body("declare", {"2000", "100"});
  ASSERT_TRUE(declared.ready() && chunked_over.ready() && chunked_exact.ready() && declared_exact.ready() && short_body.ready());
  struct Case {
    const char* name;
    int port;
    // Empty means the request must succeed.
    std::optional<httpc::ErrorKind> fail;
    // An upper bound, not an exact count, since how much reaches the callback before a failure
    // depends on how the data is split up.
    std::uint64_t delivered_max;
  };
  const Case cases[] = {
      {"declared above the cap: no body byte read", declared.port(), httpc::ErrorKind::DeclaredTooLarge, 0},
      {"chunked past the cap", chunked_over.port(), httpc::ErrorKind::BodyTooLarge, 2000},
      {"chunked exactly the cap", chunked_exact.port(), std::nullopt, 2000},
      {"declared exactly the cap", declared_exact.port(), std::nullopt, 2000},
      {"body shorter than declared", short_body.port(), httpc::ErrorKind::Body, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t delivered = 0;
    std::optional<httpc::ResponseStart> start;
    auto req = get(local(c.port));
    // The cap is inclusive: 2000 bytes pass, and a longer body fails. No byte past the cap may
    // reach on_body, even when it arrives in the same piece as allowed ones.
    req.max_body_bytes = 2000;
    // Both callbacks write to locals of this iteration by reference, which works because
    // perform_blocking returns before they go out of scope. Returning true lets the transfer go
    // on.
    req.on_start = [&](const httpc::ResponseStart& s) {
      start = s;
      return true;
    };
    req.on_body = [&](std::span<const std::uint8_t> piece) {
      delivered += piece.size();
      return true;
    };
    auto r = client().perform_blocking(req);
    // Checked before the branch so that it covers failed requests too, where bytes may already
    // have been handed over.
    EXPECT_LE(delivered, c.delivered_max);
    if (c.fail) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, *c.fail) << r.error().message;
      // The declared length has to be checked before on_start runs; otherwise a caller could begin
      // handling a response that is bound to be refused.
      if (*c.fail == httpc::ErrorKind::DeclaredTooLarge) {
        EXPECT_FALSE(start) << "the head reached the caller";
      }
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(delivered, 2000u);
      EXPECT_TRUE(r->body.empty());  // streamed
      ASSERT_TRUE(start);
      EXPECT_EQ(start->status, 200);
    }
  }
}

TEST(HttpClient, BodyCallbackCanAbort) {
  RawPeer peer("chunked", {"5000"});
  ASSERT_TRUE(peer.ready());
  auto req = get(local(peer.port()));
  int calls = 0;
  // The first call returns true (1 < 2) and the second false (2 < 2). The body must therefore
  // arrive in at least two pieces, and a final count of 2 shows that no call follows the refusal.
  req.on_body = [&](std::span<const std::uint8_t>) { return ++calls < 2; };
  auto r = client().perform_blocking(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, httpc::ErrorKind::Aborted);
  EXPECT_EQ(calls, 2);
}

// ---------------------------------------------------------------- status and redirects

TEST(HttpClient, ErrorStatusesAndRedirects) {
  RawPeer s404("status", {"404"});
  RawPeer s599("status", {"599"});
  RawPeer s399("status", {"399"});
  RawPeer echo("echo");
  ASSERT_TRUE(s404.ready() && s599.ready() && s399.ready() && echo.ready());
  // Created after the others because its target contains the echo peer's port.
  RawPeer redirect("redirect", {local(echo.port(), "/landed")});
  ASSERT_TRUE(redirect.ready());

  auto r = client().perform_blocking(get(local(s404.port())));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, httpc::ErrorKind::Status);
  EXPECT_EQ(r.error().status, 404);
  EXPECT_EQ(r.error().message, "HTTP 404 Not Found");

  r = client().perform_blocking(get(local(s599.port())));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 599);

  r = client().perform_blocking(get(local(s399.port())));  // not an error status
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 399);

  auto keep = get(local(s404.port()));
  // With the default setting, the same 404 was an error above. Turned off, it becomes an ordinary
  // response and its body stays readable.
  keep.reject_error_status = false;
  r = client().perform_blocking(keep);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, R"({"error":"status 404"})");

  r = client().perform_blocking(get(local(redirect.port())));  // not followed unless asked
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 302);

  auto follow = get(local(redirect.port()));
  // One hop is exactly what this redirect needs. The echoed "/landed" below shows that the second
  // request was really made, not just that some 200 came back.
  follow.max_redirects = 1;
  r = client().perform_blocking(follow);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.rfind("GET /landed HTTP/1.1\r\n", 0), 0u);
}

TEST(HttpClient, RedirectNeverLeavesHttpOrHttps) {
  RawPeer redirect("redirect", {"ftp://127.0.0.1:21/x"});
  ASSERT_TRUE(redirect.ready());
  auto follow = get(local(redirect.port()));
  // Three hops are more than the single redirect uses, so running out of them cannot be the reason
  // for the failure.
  follow.max_redirects = 3;
  auto r = client().perform_blocking(follow);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().kind, httpc::ErrorKind::Status);
}

// ---------------------------------------------------------------- TLS against nginx

class HttpsClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
    // certificates or a server.
    ASSERT_TRUE(certs.ok) << "openssl could not make the test certificates";
    const std::string hello = "    location = /hello.txt { return 200 'hello'; }\n";
    // The order matters, because tests choose a site by index: 0 is signed by the test CA, 1 is
    // self-signed and 2 is signed for another name.
    nginx = std::make_unique<Nginx>(dir.path(), std::vector<NginxSite>{tal_test::tls_site(hello, certs.server_pem, certs.server_key),
                                                                        tal_test::tls_site(hello, certs.self_signed_pem, certs.self_signed_key),
                                                                        tal_test::tls_site(hello, certs.wrong_name_pem, certs.wrong_name_key)});
    ASSERT_TRUE(nginx->ready()) << nginx->error_log();
  }
  // The CA file is set through a free function, not on a client, so it is cleared here to keep one
  // test's trust from reaching the next.
  void TearDown() override { httpc::set_test_ca_file(std::nullopt); }

  // Member order matters. certs is created from dir's path, so dir comes first; nginx comes last,
  // so it is destroyed before the files it serves from.
  tal_test::ScratchDir dir;
  tal_test::TestCerts certs{dir.path()};
  std::unique_ptr<Nginx> nginx;
};

TEST_F(HttpsClient, ChecksCertificateAndHostName) {
  struct Case {
    const char* name;
    bool trust_ca;
    std::size_t site;
    const char* host;
    bool ok;
  };
  const Case cases[] = {
      {"CA-signed, CA trusted", true, 0, "localhost", true},
      {"CA-signed, by IP address in the certificate", true, 0, "127.0.0.1", true},
      {"CA-signed, CA not trusted", false, 0, "localhost", false},
      {"self-signed, CA trusted", true, 1, "localhost", false},
      {"self-signed, CA not trusted", false, 1, "localhost", false},
      {"CA-signed for another name", true, 2, "localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set on every row, including back to nullopt, and before the client is built, so no row
    // inherits the trust of the one before it.
    httpc::set_test_ca_file(c.trust_ca ? std::optional(certs.ca_pem) : std::nullopt);
    auto r = client().perform_blocking(get(nginx->origin(c.site, c.host) + "/hello.txt"));
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->body, "hello");
    } else {
      ASSERT_FALSE(r);
      // A failed handshake happens before any response head, hence Send. The wording comes from
      // the TLS library, so either of two words is accepted below.
      EXPECT_EQ(r.error().kind, httpc::ErrorKind::Send);
      EXPECT_TRUE(r.error().message.find("certificate") != std::string::npos || r.error().message.find("SSL") != std::string::npos)
          << r.error().message;
    }
  }
  // Trust set once does not linger on a connection: the untrusted case
  // after a trusted one above failed, and a trusted one after it works.
  httpc::set_test_ca_file(certs.ca_pem);
  EXPECT_TRUE(client().perform_blocking(get(nginx->origin(0) + "/hello.txt")));
}

TEST_F(HttpsClient, AsyncRequestResumesOnTheCallersExecutor) {
  httpc::set_test_ca_file(certs.ca_pem);
  asio::io_context io;
  // Two layers: the optional tells whether the coroutine got as far as storing a result, and the
  // Result inside tells whether the request succeeded.
  std::optional<httpc::Result> got;
  std::thread::id resumed_on;
  // Everything is passed as a parameter and nothing is captured, since parameters are kept in the
  // coroutine frame while captures stay in the lambda object. The two pointers refer to locals
  // that outlive io.run().
  auto task = [](httpc::Client c, std::string url, std::optional<httpc::Result>* out, std::thread::id* where) -> asio::awaitable<void> {
    *out = co_await c.perform(get(url));
    *where = std::this_thread::get_id();
  };
  asio::co_spawn(io, task(client(), nginx->origin(0) + "/hello.txt", &got, &resumed_on), asio::detached);
  // run() returns only when the request is done: it holds work on `io`.
  io.run();
  ASSERT_TRUE(got);
  ASSERT_TRUE(*got) << got->error().message;
  EXPECT_EQ((*got)->body, "hello");
  // This thread is the one inside io.run(), so equal ids mean the coroutine resumed there and not
  // on a thread of the client's own.
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

TEST_F(HttpsClient, SharedClientIsBuiltOnceAndSendsItsUserAgent) {
  httpc::set_test_ca_file(certs.ca_pem);
  const httpc::Client* seen[2] = {nullptr, nullptr};
  // Two threads make the first call at about the same time, to exercise construction under
  // contention. Each writes its own array slot, and the joins come before the reads, so the test
  // itself has no data race.
  std::thread a([&] { seen[0] = httpc::shared_client(); });
  std::thread b([&] { seen[1] = httpc::shared_client(); });
  a.join();
  b.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0]->options().timeout, 8s);
  auto r = seen[0]->perform_blocking(get(nginx->origin(0) + "/hello.txt"));
  ASSERT_TRUE(r) << r.error().message;
  nginx->stop();  // flushes the access log
  auto lines = nginx->access_lines();
  // Exactly one line is expected because this test sends one request to a server started for it
  // alone.
  ASSERT_EQ(lines.size(), 1u);
  // One substring covers three headers: the user agent is present, while Accept and Expect are
  // logged as empty.
  EXPECT_NE(lines[0].find("ua=[Ladaks/1.0] accept=[] expect=[]"), std::string::npos) << lines[0];
}

}  // namespace
