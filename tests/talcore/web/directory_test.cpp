// The public server list and the version record fetched from a real HTTPS
// server: Debian's nginx on loopback with a certificate from a test CA that
// the openssl command line made, trusted through the client's test-only CA
// setting (verification stays on).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "httpc/http_client.h"
#include "net/network.h"
#include "net/network_options.h"
#include "net/base/runtime.h"
#include "net/base/state_ops.h"
#include "servers/servers.h"
#include "servers/web_origin.h"
#include "test_web.h"
#include "eventually.h"

namespace {

using namespace std::chrono_literals;
using tal_test::Nginx;

using tal_test::eventually;  // tests/support/eventually.h

// A loopback TCP port that accepts (the kernel completes the handshakes
// from the backlog); counts the connections afterwards.
class Listener {
 public:
  // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads back
  // which one it was. If bind, listen or getsockname fails, port_ stays 0, so a test has to check
  // port() before using it. The socket is non-blocking because accept_all depends on accept
  // returning at once when nobody is waiting.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  // Empties the backlog: each connection the kernel has completed is accepted and closed, and the
  // first failing accept (nothing left to take) ends the loop. The 100 rounds only bound it. Call
  // it after the probes have reported, or the count may still grow.
  int accept_all() {
    int n = 0;
    for (int i = 0; i < 100; ++i) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) break;
      ::close(c);
      ++n;
    }
    return n;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Wraps the check so that its end can be seen from outside. A check that finds no newer build
// leaves State unchanged, so there is no field to wait on. Both parameters are taken by value: the
// task runs detached and must not refer to locals of the test.
asio::awaitable<void> version_check_then_flag(state::StateHandle s, std::shared_ptr<std::atomic<bool>> done) {
  co_await servers::fetch_version_info(s, {});
  done->store(true);
}

// The member order matters. The certificates are written into dir and the environment override
// points at appdata, so the folders come first. The runtime is built after APPDATA is redirected
// and is destroyed before the override and the folders go away.
class Directory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certs.ok);
    httpc::set_test_ca_file(certs.ca_pem);
    std::filesystem::create_directories(appdata.path() / "TALVORIN");  // the log does not create its folder
  }
  // Both settings are process-wide rather than owned by the fixture, so leaving them set would
  // carry this test's server and CA into the next one.
  void TearDown() override {
    servers::set_web_origin_for_tests(std::nullopt);
    httpc::set_test_ca_file(std::nullopt);
  }

  // Runs a task on the runtime's workers and waits (bounded) until `done`.
  template <class Done>
  bool run(asio::awaitable<void> task, Done done) {
    // The task is only started here, and its end is not observed: `done` alone decides when the
    // wait is over. `done` is called from the test thread while workers may be writing, so it must
    // read through st->read or an atomic. A false result means that the time ran out, not that the
    // task was stopped.
    net::spawn_detached(rt.workers(), std::move(task));
    return eventually(done, 15s);
  }

  std::string log_text() const { return tal_test::read_file(appdata.path() / "TALVORIN" / "client.log"); }

  tal_test::ScratchDir dir;
  tal_test::ScratchDir appdata;
  tal_test::EnvOverride appdata_env{"APPDATA", appdata.path().string()};
  tal_test::TestCerts certs{dir.path()};
  net::Runtime rt{2, 1};
  state::StateHandle st = state::make_shared_state();
};

TEST_F(Directory, ListArrivesWithoutPingsThenEachProbeReports) {
  // Proxies in the environment must change nothing.
  tal_test::EnvOverride p1("https_proxy", "http://127.0.0.1:9");
  // Both spellings are set because HTTP clients, libcurl among them, look for either. A client
  // that obeyed one of them would connect to port 9 and the list would never come from nginx.
  tal_test::EnvOverride p2("HTTPS_PROXY", "http://127.0.0.1:9");
  tal_test::EnvOverride p3("all_proxy", "http://127.0.0.1:9");
  Listener open_port;
  ASSERT_GT(open_port.port(), 0);
  // The second entry needs a port with no listener, so that its probe ends with a definite "not
  // reachable".
  const int closed_port = tal_test::free_loopback_port();
  Nginx nginx(dir.path() / "ng", {tal_test::tls_site("", certs.server_pem, certs.server_key)});
  ASSERT_TRUE(nginx.ready()) << nginx.error_log();
  // The two entries differ on purpose: the first has a region and a field the reader does not
  // know, the second has neither. Below, the unknown field must leave no trace and the absent
  // region must read as empty text.
  tal_test::write_file(nginx.site(0).root / "servers.json",
                       R"({"servers":[{"name":"Открытый","host":"127.0.0.1","port":)" + std::to_string(open_port.port()) +
                           R"(,"region":"EU","note":"skipped"},{"name":"Закрытый","host":"127.0.0.1","port":)" +
                           std::to_string(closed_port) + "}]}");
  ASSERT_TRUE(servers::set_web_origin_for_tests(nginx.origin(0)));

  // The first repaint comes from storing the list, before any probe starts.
  std::mutex m;
  std::vector<std::vector<state::ListedServer>> seen;
  // The hook runs on the runtime's workers, hence the mutex around `seen`. The list is copied out
  // of State before m is locked, so the hook never holds m while reading State; the test thread
  // does read State with m held further down, and the opposite nesting here could deadlock.
  auto hook = state::RepaintHook([&] {
    auto list = st->read([](const state::State& s) { return s.server_list; });
    std::lock_guard g(m);
    seen.push_back(std::move(list));
  });
  // `reachable` is an optional bool, and used as a condition it only tells whether a probe has
  // reported. The wait therefore ends for the closed port too, whose value is false.
  ASSERT_TRUE(run(servers::fetch_server_list(st, hook), [&] {
    return st->read([](const state::State& s) {
      return s.server_list.size() == 2 && s.server_list[0].reachable && s.server_list[1].reachable;
    });
  }));

  std::lock_guard g(m);
  ASSERT_GE(seen.size(), 3u);  // the list, then one report per probe
  ASSERT_EQ(seen[0].size(), 2u);
  // No value in `reachable` means "not probed yet", which is different from the value false that
  // the closed port gets later.
  for (const auto& row : seen[0]) {
    EXPECT_FALSE(row.reachable);
    EXPECT_FALSE(row.probe_ms);
  }
  EXPECT_EQ(seen[0][0].entry, (state::ServerEntry{"Открытый", "127.0.0.1", static_cast<std::uint16_t>(open_port.port()), "EU"}));
  EXPECT_EQ(seen[0][1].entry, (state::ServerEntry{"Закрытый", "127.0.0.1", static_cast<std::uint16_t>(closed_port), ""}));

  st->read([&](const state::State& s) {
    EXPECT_FALSE(s.server_list_error);
    EXPECT_EQ(s.server_list[0].reachable, true);
    ASSERT_TRUE(s.server_list[0].probe_ms);
    // The bound is generous because only a plausible measurement matters on loopback, not its
    // speed.
    EXPECT_LT(*s.server_list[0].probe_ms, 2000u);
    // Here the value itself is compared: the probe did report, and it reported false. A failed
    // probe has no time to show, so probe_ms stays unset.
    EXPECT_EQ(s.server_list[1].reachable, false);
    EXPECT_FALSE(s.server_list[1].probe_ms);
  });
  EXPECT_EQ(open_port.accept_all(), 3);  // three attempts, each connection closed at once

  const auto lines = nginx.access_lines_at_least(1);
  // Exactly one line: the whole refresh costs one request, and the probes do not go through the
  // site.
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 matches at the start only, so this is a prefix test and whatever the log
  // line holds after it is ignored. The empty brackets show that the client sent no value for
  // those header fields.
  EXPECT_EQ(lines[0].rfind("GET /servers.json 200 ua=[] accept=[] expect=[] ctype=[] enc=[]", 0), 0u) << lines[0];
}

// Each row stores a known list with a ping, makes one refresh fail in its own way, and then checks
// three places: the error in State, the untouched old row and the log.
TEST_F(Directory, FailedRefreshKeepsTheOldListAndShowsWhy) {
  // Both sites run in one nginx and are told apart by index: 0 has the certificate signed by the
  // test CA, 1 the self-signed one.
  Nginx nginx(dir.path() / "ng", {tal_test::tls_site("", certs.server_pem, certs.server_key),
                                  tal_test::tls_site("", certs.self_signed_pem, certs.self_signed_key)});
  ASSERT_TRUE(nginx.ready()) << nginx.error_log();
  // This is well-formed JSON whose only entry lacks its port, so the download succeeds and the
  // failure comes from the reader.
  tal_test::write_file(nginx.site(0).root / "servers.json", R"({"servers":[{"name":"A","host":"a.test"}]})");
  // The self-signed site would serve a valid empty list. If its certificate were accepted, the old
  // row would disappear and the size check below would fail.
  tal_test::write_file(nginx.site(1).root / "servers.json", R"({"servers":[]})");
  const state::ServerEntry old{"Старый", "old.test", 7001, "RU"};

  struct Case {
    const char* name;
    std::string origin;
    bool trust_ca;
    std::string want_prefix;
    std::string want_inside;
  };
  const std::string closed = "https://127.0.0.1:" + std::to_string(tal_test::free_loopback_port());
  const Case cases[] = {
      {"entry without port", nginx.origin(0), true, "список серверов испорчен: пришли данные в неверном формате", ""},
      {"self-signed server", nginx.origin(1), true, "сайт со списком серверов недоступен: не удалось установить защищённое соединение", ""},
      {"CA-signed server, CA not trusted", nginx.origin(0), false, "сайт со списком серверов недоступен: не удалось установить защищённое соединение", ""},
      {"closed port", closed, true, "сайт со списком серверов недоступен: сервер отказал в подключении (порт закрыт)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts from the same single entry. The wait below ends as soon as State holds an
    // error, so it relies on none being left from the row before.
    net::set_server_list(st, {}, {old});
    // The ping of 42 marks the stored row. A refresh that rebuilt the list from the same entry
    // would lose it, so finding 42 again proves that the row itself was kept.
    net::set_server_ping(st, {}, 0, old.host, old.port, 42);
    // The first and third rows use the same site and differ only here. With the CA withdrawn the
    // connection fails before the faulty JSON is ever seen.
    httpc::set_test_ca_file(c.trust_ca ? std::optional(certs.ca_pem) : std::nullopt);
    ASSERT_TRUE(servers::set_web_origin_for_tests(c.origin));
    ASSERT_TRUE(run(servers::fetch_server_list(st, {}),
                    [&] { return st->read([](const state::State& s) { return s.server_list_error.has_value(); }); }));
    st->read([&](const state::State& s) {
      const std::string& err = *s.server_list_error;
      EXPECT_EQ(err.rfind(c.want_prefix, 0), 0u) << err;
      EXPECT_NE(err.find(c.want_inside), std::string::npos) << err;
      ASSERT_EQ(s.server_list.size(), 1u);  // the old list and its ping stay
      EXPECT_EQ(s.server_list[0].entry, old);
      EXPECT_EQ(s.server_list[0].probe_ms, 42u);
      // The log must hold the very text that State holds, closed by a line end. It is read as soon
      // as the error is visible, so the line has to be written before the error is stored.
      EXPECT_NE(log_text().find("[net] список серверов не загрузился: " + err + "\n"), std::string::npos) << log_text();
      // Setting bit 0x20 folds ASCII capitals onto small letters: 'T' is 0x54 and becomes 0x74,
      // 't'. The bytes of Cyrillic letters in UTF-8 are 0x80 or more, so they fall outside the
      // range whether char is signed or not.
      EXPECT_FALSE(std::any_of(err.begin(), err.end(), [](char ch) { return (ch | 0x20) >= 'a' && (ch | 0x20) <= 'z'; }))
          << "the library's and the reader's English stay off the screen: " << err;
    });
  }

  // The reader's own words, with the field and the position, are in the log.
  EXPECT_NE(log_text().find("[net] список серверов не разобран: missing field `port` at line 1 column "), std::string::npos)
      << log_text();

  // A missing file: the status decides, not the body.
  httpc::set_test_ca_file(certs.ca_pem);
  // Site 0 stays up and its CA is trusted again, so nginx itself answers with 404 and an error
  // page. Reading that page as a list would give the "wrong format" text instead.
  std::filesystem::remove(nginx.site(0).root / "servers.json");
  net::set_server_list(st, {}, {old});
  ASSERT_TRUE(servers::set_web_origin_for_tests(nginx.origin(0)));
  ASSERT_TRUE(run(servers::fetch_server_list(st, {}),
                  [&] { return st->read([](const state::State& s) { return s.server_list_error.has_value(); }); }));
  EXPECT_EQ(st->read([](const state::State& s) { return *s.server_list_error; }), "сайт со списком серверов недоступен: сайт ответил ошибкой HTTP 404");
}

TEST_F(Directory, BodyThatOutlastsTheTimeLimitIsReportedAsCut) {
  // nginx sends the head at once and then 1 KiB per second of a 20 KiB
  // file: the 6-second limit ends the request inside the body.
  Nginx nginx(dir.path() / "ng", {tal_test::tls_site("    location = /servers.json { limit_rate 1k; }\n", certs.server_pem,
                                                     certs.server_key)});
  ASSERT_TRUE(nginx.ready()) << nginx.error_log();
  // The file is complete, valid JSON with an empty list, so only the time limit can make this
  // fetch fail. At 1 KiB per second its roughly 20,000 bytes would need almost 20 seconds.
  tal_test::write_file(nginx.site(0).root / "servers.json", R"({"pad":")" + std::string(20'000, 'x') + R"(","servers":[]})");
  ASSERT_TRUE(servers::set_web_origin_for_tests(nginx.origin(0)));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(servers::fetch_server_list(st, {}),
                  [&] { return st->read([](const state::State& s) { return s.server_list_error.has_value(); }); }));
  const auto took = std::chrono::steady_clock::now() - t0;
  const std::string err = st->read([](const state::State& s) { return *s.server_list_error; });
  // The opening words name the phase: the answer had begun and was cut off. A failure before the
  // head arrives has the "site unavailable" opening used in the other tests.
  EXPECT_EQ(err.rfind("ответ сайта не дочитался: ", 0), 0u) << err;
  EXPECT_EQ(err, "ответ сайта не дочитался: сервер не ответил вовремя");
  EXPECT_NE(log_text().find("[net] список серверов: ответ библиотеки: "), std::string::npos) << "the library's own words stay in the log";
  // The lower bound leaves 100 ms for timer rounding under the 6-second limit. The upper one
  // allows for a slow machine but stays far below the time the whole file would take, so a limit
  // that did not work would be noticed.
  EXPECT_GE(took, 5900ms);
  EXPECT_LT(took, 9s);
}

// The rows fix the running build at 186: 187 is offered, 186 and 3 are not. Each row has its own
// site and a fresh State, and the checks cover both what is stored and that nothing is stored
// without an offer.
TEST_F(Directory, NewerBuildInVersionJsonBecomesTheOffer) {
  struct Case {
    const char* name;
    std::string json;
    bool offer;
    std::optional<std::string> signature;
    std::uint64_t size;
  };
  // 4294967295 is the largest 32-bit unsigned number and is still a valid version; 4294967296 is
  // one more, and the record is then ignored like one without a url. A missing size is stored as
  // 0, a missing signature as no value.
  const Case cases[] = {
      {"newer build", R"({"version":187,"url":"https://dl.test/c.exe","signature":"ab12","size":1234})", true, "ab12", 1234},
      {"newer, no signature, no size", R"({"version":187,"url":"https://dl.test/c.exe"})", true, std::nullopt, 0},
      {"empty signature", R"({"version":4294967295,"url":"https://dl.test/c.exe","signature":""})", true, std::nullopt, 0},
      {"same build", R"({"version":186,"url":"https://dl.test/c.exe"})", false, std::nullopt, 0},
      {"older build", R"({"version":3,"url":"https://dl.test/c.exe"})", false, std::nullopt, 0},
      {"without url", R"({"version":187})", false, std::nullopt, 0},
      {"version too big", R"({"version":4294967296,"url":"https://dl.test/c.exe"})", false, std::nullopt, 0},
  };
  std::vector<tal_test::NginxSite> sites;
  // One site per row, so the same index i picks the row, its version.json and its origin.
  for (std::size_t i = 0; i < std::size(cases); ++i) sites.push_back(tal_test::tls_site("", certs.server_pem, certs.server_key));
  Nginx nginx(dir.path() / "ng", sites);
  ASSERT_TRUE(nginx.ready()) << nginx.error_log();
  for (std::size_t i = 0; i < std::size(cases); ++i) tal_test::write_file(nginx.site(i).root / "version.json", cases[i].json);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // A new State per row keeps an earlier offer from passing as this row's result, and it makes
    // the revision check against 0 possible.
    auto s = state::make_shared_state();
    ASSERT_TRUE(servers::set_web_origin_for_tests(nginx.origin(i)));
    // All the sites' requests are counted together, so each row compares with the number of lines
    // before it.
    const auto lines_before = nginx.access_lines().size();
    // The flag is shared with the detached task. If the wait gives up first, the task can still
    // set it after this scope has ended.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(run(version_check_then_flag(s, finished), [&] { return finished->load(); }));
    // Without an offer State looks the same as if no request had been made. One more log line, and
    // not two, proves that the silence is a decision about the answer.
    EXPECT_EQ(nginx.access_lines_at_least(lines_before + 1).size(), lines_before + 1);  // it did ask
    s->read([&](const state::State& st) {
      if (c.offer) {
        ASSERT_EQ(st.update.kind(), state::UpdateStatus::Kind::Available);
        // The expected version is derived from the row's JSON: only the largest-number row
        // contains 4294967295, and the other offers are all 187.
        EXPECT_EQ(st.update.version(), c.json.find("4294967295") != std::string::npos ? 4294967295u : 187u);
        EXPECT_EQ(st.update_url, "https://dl.test/c.exe");
        EXPECT_EQ(st.update_signature, c.signature);
        EXPECT_EQ(st.update_size, c.size);
      } else {
        EXPECT_EQ(st.update.kind(), state::UpdateStatus::Kind::None);
        EXPECT_TRUE(st.update_url.empty());
        // Revision 0 is stricter than empty fields: it also rules out a write that stored the same
        // values again.
        EXPECT_EQ(st.revision(), 0u);  // nothing touched
      }
    });
  }
  EXPECT_TRUE(log_text().empty()) << "the version check logs nothing: " << log_text();
}

// The build's network side runs these bodies for its commands: a refresh
// and a version check sent to a started core reach nginx and land in State.
TEST_F(Directory, CommandsOfTheStartedCoreRunTheFetches) {
  Nginx nginx(dir.path() / "ng", {tal_test::tls_site("", certs.server_pem, certs.server_key)});
  ASSERT_TRUE(nginx.ready()) << nginx.error_log();
  // Port 1 only gives the probe something to try. The wait below asks for a finished probe and
  // accepts either outcome.
  tal_test::write_file(nginx.site(0).root / "servers.json", R"({"servers":[{"name":"A","host":"127.0.0.1","port":1}]})");
  tal_test::write_file(nginx.site(0).root / "version.json", R"({"version":190,"url":"https://dl.test/n.exe"})");
  ASSERT_TRUE(servers::set_web_origin_for_tests(nginx.origin(0)));
  auto impl = std::make_shared<net::NetOptionsImpl>();  // the build's background tasks
  impl->log = [](std::string_view) {};
  // Held by pointer so that the test can end the network side at a chosen moment, with the reset
  // at the bottom.
  auto handle = std::make_unique<net::NetHandle>(net::start_network(state::RepaintHook([] {}), nullptr, st, state::Settings{},
                                                                    net::NetOptions{impl}));
  handle->cmd_tx.send(net::cmd::RefreshServers{});
  handle->cmd_tx.send(net::cmd::CheckUpdate{});
  // The two commands may finish in either order, so a single condition covers both results: one
  // probed row and an offered update.
  EXPECT_TRUE(eventually([&] {
    return st->read([](const state::State& s) {
      return s.server_list.size() == 1 && s.server_list[0].reachable.has_value() && s.update.kind() == state::UpdateStatus::Kind::Available;
    });
  }, 15s));
  st->read([](const state::State& s) {
    EXPECT_EQ(s.update.version(), 190u);
    EXPECT_EQ(s.update_url, "https://dl.test/n.exe");
  });
  handle.reset();  // the last command sender: the network thread ends
}

// This test has no fixture to undo its setting, so it restores the default itself and checks that
// the restore worked.
TEST(WebOrigin, OnlyHttpsOriginsAreAccepted) {
  EXPECT_TRUE(servers::web_origin().starts_with("https://"));
  // An origin is a scheme, a host and an optional port. The rows break this one at a time: wrong
  // scheme, no host, a path, a query, no scheme, and a port without a host.
  for (const char* bad : {"http://localhost:1", "ftp://x", "https://", "https://x/path", "https://x?q", "localhost:443", "https://:443"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(servers::set_web_origin_for_tests(std::string(bad)));
  }
  const std::string before = servers::web_origin();
  EXPECT_TRUE(servers::set_web_origin_for_tests(std::string("https://localhost:8443")));
  EXPECT_EQ(servers::web_origin(), "https://localhost:8443");
  // No value removes the override instead of setting an empty origin, so the address read before
  // the change comes back.
  EXPECT_TRUE(servers::set_web_origin_for_tests(std::nullopt));
  EXPECT_EQ(servers::web_origin(), before);
}

}  // namespace
