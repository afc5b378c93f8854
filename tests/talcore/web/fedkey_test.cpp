// The device key file, the key operations (checked by python3-cryptography)
// and the binding at an identity provider played by nginx over HTTPS.

#include "fedkey/fedkey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <regex>
#include <thread>

#include "fedkey/device_key_port.h"
#include "httpc/http_client.h"
#include "servers/web_origin.h"
#include "test_web.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tal_test::Nginx;

// The tests count this text in the log to tell how often a key was created, so it has to match the
// logged words exactly.
const char kLogCreated[] = "[auth] заведён ключ устройства для входа по токену";

// Asks a separate Python implementation, so the key code is not checked against itself. The
// arguments travel as one string, and an argument that may be empty needs quotes. One trailing
// line end is dropped so that the answer can be compared directly.
std::string oracle(const std::string& args) {
  auto r = tal_test::run_python(tal_test::source_dir() / "tests/talcore/web/ed25519_oracle.py", args);
  EXPECT_EQ(r.status, 0) << r.out;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// Runs the small program that prints the public key in a process of its own, where nothing is
// remembered from this one. If no line comes in time the result is empty, and a non-zero exit
// fails the test.
std::string run_probe(const fs::path& appdata) {
  e2e::ChildProcess p({TAL_FEDKEY_PROBE}, {"APPDATA=" + appdata.string()});
  auto line = p.read_line(10s);
  EXPECT_EQ(p.wait_exit(10s), 0);
  return line.value_or("");
}

// Used to see whether a file was replaced: a new file renamed over the old one has another inode
// even when the bytes are equal. A failed stat gives 0.
ino_t inode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Counts the places where the needle starts. The search moves on by one character, so overlapping
// matches count too: "aa" is found twice in "aaa".
int count_of(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

class DeviceKey : public ::testing::Test {
 protected:
  // The key code remembers its key within the process. The reset makes the next call look at this
  // test's folder instead of using the key of the test before.
  void SetUp() override {
    fs::create_directories(folder());
    fedkey::reset_for_tests();
  }
  void TearDown() override {
    fedkey::reset_for_tests();
    servers::set_web_origin_for_tests(std::nullopt);
    httpc::set_test_ca_file(std::nullopt);
  }
  fs::path folder() const { return appdata.path() / "TALVORIN"; }
  fs::path file() const { return folder() / "device-key.json"; }
  std::string log_text() const { return tal_test::read_file(folder() / "client.log"); }
  // Reads the seed through the product's own parser. If the file does not parse, the expectation
  // fails and an empty text is returned, so the optional is not dereferenced.
  std::string seed_in_file() const {
    auto parsed = fedkey::parse_device_key_file(tal_test::read_file(file()));
    EXPECT_TRUE(parsed);
    return parsed ? parsed->seed : "";
  }

  tal_test::ScratchDir appdata;
  tal_test::EnvOverride appdata_env{"APPDATA", appdata.path().string()};
};

TEST_F(DeviceKey, FirstUseWritesACompactPrivateFile) {
  // This first call is what creates the file; all the checks below look at its effects.
  const std::string pub = fedkey::device_public_key_hex();
  ASSERT_TRUE(fs::exists(file()));
  // Mode 0600 gives access to the owner alone, which matters because the seed is the secret half
  // of the key.
  EXPECT_EQ(tal_test::mode_of(file()), 0600u);
  EXPECT_FALSE(fs::exists(folder() / "device-key.json.tmp"));
  const std::string bytes = tal_test::read_file(file());
  // regex_match must cover the whole content, so a space or a line end anywhere would fail. The 64
  // hex digits are the 32 bytes of the seed.
  EXPECT_TRUE(std::regex_match(bytes, std::regex(R"(\{"seed":"[0-9a-f]{64}","bound":\[\]\})"))) << bytes;
  EXPECT_EQ(pub, oracle("pub " + seed_in_file()));
  EXPECT_EQ(count_of(log_text(), kLogCreated), 1);

  // Binding hashes go in in the same compact form.
  fedkey::mark_bound(fedkey::token_hash("t1"));
  // The expected bytes are built from the seed now in the file; adding a hash rewrites the file
  // but keeps the order of the two fields and the compact form.
  EXPECT_EQ(tal_test::read_file(file()),
            R"({"seed":")" + seed_in_file() + R"(","bound":[")" + fedkey::token_hash("t1") + R"("]})");
  EXPECT_EQ(tal_test::mode_of(file()), 0600u);
}

TEST_F(DeviceKey, TwoRunsShareOneKey) {
  const std::string first = run_probe(appdata.path());
  const std::string second = run_probe(appdata.path());
  ASSERT_EQ(first.size(), 64u);
  EXPECT_EQ(first, second);
  // This process is a third reader: it was reset in SetUp, so it has to take the key from the file
  // that the first run left.
  EXPECT_EQ(fedkey::device_public_key_hex(), first);
  EXPECT_EQ(count_of(log_text(), kLogCreated), 1);  // made once, by the first run
}

TEST_F(DeviceKey, FilesThatAreKeptAndFilesThatAreReplaced) {
  // Upper-case digits are valid but are not what the program itself writes, so a file that was
  // tidied up on loading would show a change.
  const std::string upper(64, 'A');
  const std::string h1 = fedkey::token_hash("one");
  struct Case {
    const char* name;
    std::string content;
    bool kept;
    std::vector<std::string> bound;  // when kept
  };
  // The invalid rows sit close to the border: 62 digits are one byte short, and the next row has
  // the right length but ends in 'g'. A repeated seed makes the file invalid even though both
  // values agree. The short-seed row carries a hash, to show that its list is dropped with it.
  const Case cases[] = {
      {"upper-case seed, empty list", R"({"seed":")" + upper + R"(","bound":[]})", true, {}},
      {"no bound key", R"({"seed":")" + upper + R"("})", true, {}},
      {"array form, unknown key", R"([")" + upper + R"(",[")" + h1 + R"("]])", true, {h1}},
      {"unknown key skipped", R"({"x":{"y":[1]},"seed":")" + upper + R"(","bound":[")" + h1 + R"("]})", true, {h1}},
      {"62-character seed", R"({"seed":")" + std::string(62, 'a') + R"(","bound":[")" + h1 + R"("]})", false, {}},
      {"seed with a non-hex digit", R"({"seed":")" + std::string(63, 'a') + R"(g","bound":[]})", false, {}},
      {"not JSON", "seed=abc", false, {}},
      {"seed twice", R"({"seed":")" + upper + R"(","seed":")" + upper + R"("})", false, {}},
      {"empty file", "", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row begins as a new process would: no key in memory, no file set aside and no log from
    // the row before. Without this the counts and the existence checks would see earlier results.
    fedkey::reset_for_tests();
    fs::remove(folder() / "device-key.json.bad");
    fs::remove(folder() / "client.log");
    tal_test::write_file(file(), c.content);
    // Taken before the first key call, since that call is what may replace the file.
    const ino_t before = inode_of(file());
    const std::string pub = fedkey::device_public_key_hex();
    if (c.kept) {
      EXPECT_EQ(tal_test::read_file(file()), c.content);  // not rewritten
      EXPECT_EQ(inode_of(file()), before);
      EXPECT_EQ(pub, oracle("pub " + upper));
      for (const auto& h : c.bound) EXPECT_TRUE(fedkey::is_bound(h));
      EXPECT_FALSE(fedkey::is_bound(fedkey::token_hash("other")));
      EXPECT_EQ(count_of(log_text(), kLogCreated), 0);
      EXPECT_FALSE(fs::exists(folder() / "device-key.json.bad"));
    } else {
      // The invalid content survives byte for byte under the .bad name, so nothing the user had is
      // lost when a new key takes its place.
      EXPECT_EQ(tal_test::read_file(folder() / "device-key.json.bad"), c.content);  // kept aside
      const std::string seed = seed_in_file();
      EXPECT_TRUE(fedkey::is_valid_seed(seed));
      EXPECT_EQ(pub, oracle("pub " + seed));
      EXPECT_FALSE(fedkey::is_bound(h1));  // the list of an invalid file is not carried over
      EXPECT_EQ(count_of(log_text(), kLogCreated), 1);
      EXPECT_EQ(tal_test::mode_of(file()), 0600u);
    }
  }
}

TEST_F(DeviceKey, UnreadableFileIsLeftAloneAndTheRunUsesAKeyOfItsOwn) {
  // A folder where the file should be: opening works, reading fails (EISDIR),
  // which is neither "absent" nor "invalid content".
  fs::create_directories(file());
  // The file inside keeps the folder from being empty, so a plain rename or removal cannot quietly
  // replace it, and its presence afterwards shows that nothing was cleared.
  tal_test::write_file(file() / "keep", "x");
  const std::string pub = fedkey::device_public_key_hex();
  EXPECT_EQ(pub.size(), 64u);
  // The key exists in memory only. Making a new one per call would give the program a different
  // identity each time.
  EXPECT_EQ(fedkey::device_public_key_hex(), pub);  // one key for the whole run
  fedkey::mark_bound(fedkey::token_hash("t"));       // remembered in memory only
  EXPECT_TRUE(fedkey::is_bound(fedkey::token_hash("t")));
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_TRUE(fs::exists(file() / "keep"));
  EXPECT_FALSE(fs::exists(folder() / "device-key.json.bad"));
  EXPECT_FALSE(fs::exists(folder() / "device-key.json.tmp"));
  EXPECT_EQ(count_of(log_text(), kLogCreated), 0);
  // The failure is logged once, although the key was used several times in this run.
  EXPECT_EQ(count_of(log_text(), "[auth] файл ключа устройства не читается ("), 1) << log_text();
}

TEST_F(DeviceKey, SignaturesVerifyAndTokenHashIsSha256) {
  const std::string pub = fedkey::device_public_key_hex();
  // An empty message, the bytes of "abc", and 1000 equal bytes, which is longer than one hash
  // block.
  const std::vector<std::uint8_t> msgs[] = {{}, {0x61, 0x62, 0x63}, std::vector<std::uint8_t>(1000, 0xee)};
  for (const auto& m : msgs) {
    SCOPED_TRACE(m.size());
    const std::string sig = fedkey::sign_with_device_key(m);
    // An Ed25519 signature has 64 bytes, so 128 hex digits.
    ASSERT_EQ(sig.size(), 128u);
    EXPECT_TRUE(std::regex_match(sig, std::regex("[0-9a-f]{128}")));
    std::string hex;
    for (auto b : m) hex += fmt::format("{:02x}", b);
    // The quotes around the message keep it an argument of its own even when it is empty; without
    // them the signature would move into its place.
    EXPECT_EQ(oracle("verify " + pub + " '" + hex + "' " + sig), "OK");
    std::string bad = sig;
    // Changes one digit to a value that surely differs: '0' becomes '1', anything else becomes
    // '0'. The failing check proves that the oracle does not simply accept every signature.
    bad[0] = bad[0] == '0' ? '1' : '0';
    EXPECT_EQ(oracle("verify " + pub + " '" + hex + "' " + bad), "FAIL");
  }
  // FIPS 180-2, appendix B.1 and B.2.
  EXPECT_EQ(fedkey::token_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // This message has 56 bytes. With the padding byte and the 8-byte length that makes 65, one more
  // than a block holds, so it covers the two-block path that "abc" does not reach.
  EXPECT_EQ(fedkey::token_hash("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // The network side's token id is the same hash.
  EXPECT_EQ(net::token_id("abc"), fedkey::token_hash("abc"));
}

TEST_F(DeviceKey, BindingListKeepsTheSixteenNewest) {
  std::vector<std::string> hashes;
  // Seventeen is one more than the list holds, so exactly the first hash has to go.
  for (int i = 0; i < 17; ++i) {
    hashes.push_back(fedkey::token_hash("token-" + std::to_string(i)));
    fedkey::mark_bound(hashes.back());
  }
  auto parsed = fedkey::parse_device_key_file(tal_test::read_file(file()));
  ASSERT_TRUE(parsed);
  // Besides the length this fixes the order: oldest first, with new hashes added at the end.
  EXPECT_EQ(parsed->bound, std::vector<std::string>(hashes.begin() + 1, hashes.end()));
  EXPECT_FALSE(fedkey::is_bound(hashes[0]));

  // Marking a present hash does not touch the file.
  const ino_t before = inode_of(file());
  const std::string bytes = tal_test::read_file(file());
  fedkey::mark_bound(hashes[5]);
  // Equal bytes alone could come from a rewrite; the same inode as well speaks against a replaced
  // file. It also shows that marking an old hash again does not move it to the newest place.
  EXPECT_EQ(inode_of(file()), before);
  EXPECT_EQ(tal_test::read_file(file()), bytes);

  // Another process start sees the same list.
  fedkey::reset_for_tests();
  EXPECT_TRUE(fedkey::is_bound(hashes[16]));
  EXPECT_FALSE(fedkey::is_bound(hashes[0]));
}

// ---------------------------------------------------------------- binding

using BindResult = tl::expected<void, std::string>;

// The result goes through a pointer because a detached task returns nothing to its starter. The
// target must outlive the task, which bind_token ensures by running the context until it is done.
asio::awaitable<void> bind_into(std::string token, std::chrono::milliseconds limit, BindResult* out) {
  *out = co_await fedkey::bind_device_key(std::move(token), limit);
}

// The same for the interface that the network side uses. The shared pointer is held by value, so
// the key object lives as long as the call.
asio::awaitable<void> via_port(std::shared_ptr<net::DeviceKey> k, std::string token, BindResult* out) {
  *out = co_await k->bind(std::move(token));
}

BindResult bind_token(const std::string& token, std::chrono::milliseconds limit = fedkey::kBindTimeout) {
  asio::io_context io;
  // The result starts as an error, so a task that never ran cannot pass for a successful binding.
  BindResult r = tl::unexpected(std::string("did not run"));
  asio::co_spawn(io, bind_into(token, limit, &r), asio::detached);
  io.run();  // ends when the request has ended
  return r;
}

// Plays the provider with one nginx: a plain backend holds the answers, and each variant has an
// HTTPS site of its own in front of it. The tests choose an answer by choosing the origin, so the
// client always asks for the same path.
class KeyBinding : public DeviceKey {
 protected:
  void SetUp() override {
    // The base part runs first and creates the data folder. Its TearDown also clears the origin
    // and the CA that are set here.
    DeviceKey::SetUp();
    ASSERT_TRUE(certs.ok);
    httpc::set_test_ca_file(certs.ca_pem);
    // The provider's answers come from a plain backend on a unix socket;
    // proxying through it makes nginx read (and log) the request body.
    const std::string sock = (dir.path() / "provider.sock").string();
    const std::string backend =
        "    location = /ok { return 200 '{\"ok\":true}'; }\n"
        "    location = /refused { return 200 '{\"ok\":false,\"error\":\"x\"}'; }\n"
        "    location = /e500 { return 500 '{\"ok\":true}'; }\n"
        "    location = /notjson { return 200 'это не JSON'; }\n"
        "    location = /e403 { return 403 '{\"error\":\"токен отозван\"}'; }\n"
        "    location = /oktext { return 200 '{\"ok\":\"true\"}'; }\n";
    std::vector<tal_test::NginxSite> sites;
    tal_test::NginxSite b = tal_test::plain_site(backend);
    // The helper's usual address is replaced by the unix socket, so the backend takes no TCP port.
    b.listen = "unix:" + sock;
    // The backend goes in first and takes index 0; the HTTPS sites follow from index 1, which
    // origin_of relies on.
    sites.push_back(b);
    // The part after the socket path replaces the requested path, so /auth/bind-key arrives at the
    // backend as /ok, /refused and so on.
    for (const char* v : kVariants)
      sites.push_back(tal_test::tls_site("    location = /auth/bind-key { proxy_pass http://unix:" + sock + ":/" + v + "; }\n",
                                         certs.server_pem, certs.server_key));
    nginx = std::make_unique<Nginx>(dir.path() / "ng", sites);
    ASSERT_TRUE(nginx->ready()) << nginx->error_log();
  }
  std::string origin_of(const std::string& variant) const {
    // The position is shifted by one for the backend: "e500" is at index 2 and gives origin(3).
    for (std::size_t i = 0; i < std::size(kVariants); ++i)
      if (variant == kVariants[i]) return nginx->origin(i + 1);
    return {};
  }
  // The binding requests in the access log, once there are at least `n`
  // of them (nginx logs a request after answering it), bounded.
  std::vector<std::string> bind_requests(std::size_t n) const {
    std::vector<std::string> out;
    // Polls for about 3 seconds at most and rereads the whole log each round. The result can be
    // shorter than n when the time runs out and longer when more was logged, so callers check the
    // exact size.
    for (int i = 0; i < 300; ++i) {
      out.clear();
      for (auto& l : nginx->access_lines())
        if (l.find(" /auth/bind-key ") != std::string::npos) out.push_back(l);
      if (out.size() >= n) break;
      std::this_thread::sleep_for(10ms);
    }
    return out;
  }

  static constexpr const char* kVariants[] = {"ok", "refused", "e500", "notjson", "e403", "oktext"};
  tal_test::ScratchDir dir;
  tal_test::TestCerts certs{dir.path()};
  // Declared last, so it is destroyed first, while the folder with its files and certificates
  // still exists.
  std::unique_ptr<Nginx> nginx;
};

TEST_F(KeyBinding, BindsOnceRecordsTheHashAndSendsOnlyWhatItMust) {
  ASSERT_TRUE(servers::set_web_origin_for_tests(origin_of("ok")));
  // The quotes test the JSON escaping and the Cyrillic letters test that UTF-8 is passed on
  // unchanged.
  const std::string token = "tok-\"1\"-секрет";
  auto r = bind_token(token);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fedkey::is_bound(fedkey::token_hash(token)));
  auto parsed = fedkey::parse_device_key_file(tal_test::read_file(file()));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->bound, std::vector<std::string>{fedkey::token_hash(token)});
  // Only the hash may be stored. The ASCII start of the token is enough to find a leak, however
  // the rest was escaped.
  EXPECT_EQ(tal_test::read_file(file()).find("tok-"), std::string::npos) << "the raw token reached the file";

  auto lines = bind_requests(1);
  ASSERT_EQ(lines.size(), 1u);
  // The whole line is compared, so an extra field in the body or another header value would fail.
  // The backslashes belong to the JSON sent: the quotes inside the token arrive escaped.
  EXPECT_EQ(lines[0], "POST /auth/bind-key 200 ua=[] accept=[] expect=[] ctype=[application/json] enc=[] body=[{\"pubkey\":\"" +
                          fedkey::device_public_key_hex() + "\",\"token\":\"tok-\\\"1\\\"-секрет\"}]");

  // Bound already: no second request, also through the network side's port.
  EXPECT_TRUE(bind_token(token));
  auto port = fedkey::device_key_port();
  // The port is asked by id, not by token, and must already know the binding made through the
  // direct call.
  EXPECT_TRUE(port->is_bound(net::token_id(token)));
  asio::io_context io;
  BindResult again = tl::unexpected(std::string("did not run"));
  asio::co_spawn(io, via_port(port, token, &again), asio::detached);
  io.run();
  EXPECT_TRUE(again);
  // Nothing signals that a request was not made, so the test waits a little before counting again.
  std::this_thread::sleep_for(200ms);  // a request would have been logged by now
  EXPECT_EQ(bind_requests(1).size(), 1u);
}

TEST_F(KeyBinding, RefusalsFailWithTheProvidersText) {
  struct Case {
    const char* variant;
    std::string want;
  };
  // A refusal shows the provider's own "error" text where there is one and the status number
  // otherwise. The e500 row answers with ok set to true, yet fails because of its status.
  const Case cases[] = {
      {"refused", "x"},
      {"e500", "ответ провайдера 500"},  // only status 200 can succeed
      {"notjson", "ответ провайдера 200"},
      {"e403", "токен отозван"},
      {"oktext", "ответ провайдера 200"},  // "ok" must be the JSON value true
  };
  // Every row uses a token of its own, so no row can profit from a binding recorded for another.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    ASSERT_TRUE(servers::set_web_origin_for_tests(origin_of(c.variant)));
    const std::string token = "token-" + std::to_string(n++);
    auto r = bind_token(token);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
    EXPECT_FALSE(fedkey::is_bound(fedkey::token_hash(token)));  // nothing stored: the next call asks again
  }
  EXPECT_EQ(bind_requests(std::size(cases)).size(), std::size(cases));
  // The origin is still that of the last row. token-0 was refused before, so a new request must go
  // out, which takes the count from 5 to 6.
  EXPECT_FALSE(bind_token("token-0"));
  EXPECT_EQ(bind_requests(std::size(cases) + 1).size(), std::size(cases) + 1);
}

TEST_F(KeyBinding, UnreachableOrSilentProviderFails) {
  tal_test::RawPeer silent("silent");
  ASSERT_TRUE(silent.ready());
  // The address is given as https, so the client begins a TLS handshake with a peer that is
  // expected to stay silent, and only the limit ends the wait.
  ASSERT_TRUE(servers::set_web_origin_for_tests("https://127.0.0.1:" + std::to_string(silent.port())));
  const auto t0 = std::chrono::steady_clock::now();
  auto r = bind_token("t", 700ms);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("провайдер недоступен: ", 0), 0u) << r.error();
  // Unlike the server list's error line, this text keeps the library's own words after the Russian
  // opening.
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  // The bounds show that the 700 ms passed in were used: 50 ms of slack below for timer rounding,
  // and ample room above for a slow machine.
  EXPECT_GE(took, 650ms);
  EXPECT_LT(took, 3s);

  ASSERT_TRUE(servers::set_web_origin_for_tests("https://127.0.0.1:" + std::to_string(tal_test::free_loopback_port())));
  // Now nobody listens at all. The default limit applies, and the failure has the same opening as
  // the timeout.
  r = bind_token("t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("провайдер недоступен: ", 0), 0u) << r.error();
  // Neither failure may leave a binding behind, or the token would never be sent to the provider
  // again.
  EXPECT_FALSE(fedkey::is_bound(fedkey::token_hash("t")));
}

}  // namespace
