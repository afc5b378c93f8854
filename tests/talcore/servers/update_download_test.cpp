// The web-site update download against Debian's nginx over TLS (a test CA
// made by the openssl command line), with builds signed by openssl's
// pkeyutl for the build-tree test key and a recording installer.

#include "servers/update_download.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "httpc/http_client.h"
#include "net/base/runtime.h"
#include "net/base/services.h"
#include "updater/updater.h"
#include "sign/openssl_oracle.h"
#include "sign/sign.h"
#include "test_web.h"

namespace servers {
namespace {

namespace fs = std::filesystem;
using state::UpdateStatus;

// 128 × 1024 × 1024 bytes, written out here as a plain number, so SizeLimitAtItsEdge tests this
// exact figure and does not follow a change to the client's own limit.
constexpr std::uint64_t kLimit = 134'217'728;

// A build of `size` bytes beginning "MZ", the rest varied enough that a
// flipped byte anywhere matters.
std::string make_build(std::size_t size) {
  std::string b(size, '\0');
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    // A linear congruential step on an unsigned 32-bit value: overflow simply wraps, and the fixed
    // start gives the same bytes on each run, so tests can rely on the content for a given size.
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after a few steps.
    b[i] = static_cast<char>(x >> 24);
  }
  // Sizes 0 and 1 have no room for the two-byte mark and stay without it.
  if (size >= 2) b[0] = 'M', b[1] = 'Z';
  return b;
}

// A file of `size` bytes that takes no disk space: "MZ", then zeros.
void write_sparse(const fs::path& p, std::uint64_t size) {
  { std::ofstream(p, std::ios::binary) << "MZ"; }
  // The stream above is closed by the end of its statement, so the two bytes are in the file
  // before it is stretched. The part added by the resize reads as zeros.
  fs::resize_file(p, size);
}

// nginx: static files, the same files with Content-Length dropped (the
// substitution filter makes nginx send them chunked), and an access log
// with the bytes actually sent.
struct Server {
  // The order of these members matters: the certificates are written inside the folder, and
  // destruction runs backwards, so nginx goes first and the folder it serves from goes last.
  tal_test::ScratchDir dir;
  tal_test::TestCerts certs{dir.path()};
  std::unique_ptr<tal_test::Nginx> nginx;

  Server() {
    // Leaves nginx null when the certificates could not be made. ready() then returns false, and
    // the fixture's SetUp reports it instead of using a missing server.
    if (!certs.ok) return;
    // The filter looks for a text that the builds do not contain, so the bytes pass through
    // unchanged. It still costs the response its Content-Length, since nginx cannot know the
    // filtered length in advance. The type list is * because by default the filter handles only
    // HTML.
    const std::string locations =
        "    location /chunked/ { alias " + (dir.path() / "nginx" / "site0").string() +
        "/; sub_filter_types *; sub_filter '@@never-in-a-build@@' ''; sub_filter_once off; }\n"
        "    access_log " + (dir.path() / "sent.log").string() + " combined;\n";
    nginx = std::make_unique<tal_test::Nginx>(dir.path() / "nginx",
                                              std::vector<tal_test::NginxSite>{tal_test::tls_site(locations, certs.server_pem, certs.server_key)});
    // Makes the HTTP client accept the test CA. The setting lives outside this object, so the
    // destructor has to clear it, or later tests in the same process would keep a path into a
    // deleted folder.
    httpc::set_test_ca_file(certs.ca_pem);
  }
  ~Server() { httpc::set_test_ca_file(std::nullopt); }
  bool ready() const { return nginx && nginx->ready(); }
  fs::path root() const { return nginx->site(0).root; }
  std::string url(const std::string& path) const { return nginx->origin(0) + path; }
  // Bytes nginx sent for the last request of `path` (the combined format's
  // body_bytes_sent, the field after the status).
  std::optional<std::uint64_t> bytes_sent(const std::string& path) const {
    // Yields nullopt while the log does not exist or has no line for the path, which lets a caller
    // poll until nginx has written one.
    std::ifstream in(dir.path() / "sent.log");
    std::optional<std::uint64_t> last;
    for (std::string line; std::getline(in, line);) {
      // The space after the path makes the match exact, and the "GET " before it keeps a request
      // for /chunked/over.exe from counting as one for /over.exe.
      if (line.find("GET " + path + " ") == std::string::npos) continue;
      // Finds the quote that closes the request. In a line holding "GET /over.exe HTTP/1.1" 200
      // 65536, q is at that quote, and the text from q + 2 is 200 65536, read as status and then
      // bytes sent.
      const auto q = line.find("\" ", line.find("GET "));
      std::istringstream rest(line.substr(q + 2));
      int status = 0;
      std::uint64_t sent = 0;
      rest >> status >> sent;
      last = sent;
    }
    return last;
  }
};

// State, a repaint hook that records every update status it is called
// after, the client log in a scratch data folder and a recording installer.
struct Rig {
  tal_test::ScratchDir data;
  // Set before anything that might look up the data folder, and in force for as long as the Rig
  // lives. update_log() reads the client log under this same path.
  tal_test::EnvOverride appdata{"APPDATA", data.path().string()};
  // A member only so that the folder is created during construction, in its place between the
  // environment override and the state. The value itself is not used.
  bool data_folder = fs::create_directories(data.path() / "TALVORIN");
  net::StateHandle s = state::make_shared_state();
  std::mutex m;
  std::vector<UpdateStatus> seen;
  // Copies the status out of the state first and takes the mutex afterwards, so the two are not
  // held together. It captures this, so a Rig must stay where it was built and outlive the
  // download that calls the hook.
  net::RepaintHook hook{[this] {
    auto u = s->read([](const state::State& st) { return st.update; });
    std::lock_guard lock(m);
    seen.push_back(std::move(u));
  }};
  std::vector<std::vector<std::uint8_t>> installed;
  std::optional<std::string> installer_error;
  // Stores the bytes before deciding the result, so a failing install still counts in installed.
  // With installer_error unset it returns success and the test process goes on, which lets the
  // tests see whether anything is reported afterwards.
  net::UpdateInstaller installer = std::make_shared<const std::function<tl::expected<void, std::string>(std::vector<std::uint8_t>)>>(
      [this](std::vector<std::uint8_t> bytes) -> tl::expected<void, std::string> {
        installed.push_back(std::move(bytes));
        if (installer_error) return tl::unexpected(*installer_error);
        return {};
      });

  // Must come before run(): the signature goes into the shared state here, while run() passes only
  // the URL and the declared size, so the download has nowhere else to get it from.
  void offer(const std::string& url, std::optional<std::string> signature, std::uint64_t size) {
    net::set_update_offer(s, hook, 187, url, signature.value_or(""), size);
  }
  // Drives the coroutine on the calling thread and returns as soon as it has finished, or after
  // 200 seconds at the latest. On a timeout nothing is thrown, and the caller's own checks have to
  // notice the missing result.
  void run(const std::string& url, std::uint64_t declared) {
    asio::io_context ctx;
    std::exception_ptr fault;
    // An exception that leaves the coroutine arrives here as a pointer and is rethrown after the
    // loop, so it fails the test that called run() instead of being lost.
    asio::co_spawn(ctx, download_update(s, hook, installer, url, declared), [&](std::exception_ptr e) { fault = e; });
    ctx.run_for(std::chrono::seconds(200));
    if (fault) std::rethrow_exception(fault);
  }
  UpdateStatus status() { return s->read([](const state::State& st) { return st.update; }); }
  std::vector<std::string> update_log() {
    std::vector<std::string> out;
    std::ifstream in(data.path() / "TALVORIN" / "client.log");
    for (std::string line; std::getline(in, line);) {
      // Drops whatever stands before the tag on the line, so expected lines can be compared as
      // whole strings. Lines with other tags are left out.
      const auto at = line.find("[update]");
      if (at != std::string::npos) out.push_back(line.substr(at));
    }
    return out;
  }
  // Progress statuses after the offer, in order.
  std::vector<UpdateStatus> progress() {
    std::lock_guard lock(m);
    std::vector<UpdateStatus> out;
    for (const auto& u : seen)
      if (u.kind() == UpdateStatus::Kind::Progress) out.push_back(u);
    return out;
  }
};

// The result is the signature in hex: 64 bytes, so 128 digits. Callers assert that length first,
// because a failed openssl run would otherwise look like a fault of the download.
std::string signature_for(const fs::path& file, const fs::path& work) {
  return tal_test::openssl_sign(TAL_UPDATE_TEST_KEY, file, work);
}

// GoogleTest builds a new fixture for each test, so each one gets its own nginx, folder and access
// log, and files from one test cannot be served in another. A build with a publisher key skips the
// tests, as no signature made here could match it.
class DownloadUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sign::kUpdateKeyIsTestKey) GTEST_SKIP() << "built with a publisher key: no private half to sign with";
    ASSERT_TRUE(server.ready()) << (server.nginx ? server.nginx->error_log() : "no certificates");
  }
  Server server;
};

TEST_F(DownloadUpdate, SignedBuildReachesTheInstallerByteIdentical) {
  const std::string build = make_build(3'000'001);  // many pieces
  tal_test::write_file(server.root() / "build.exe", build);
  const std::string sig = signature_for(server.root() / "build.exe", server.dir.path());
  ASSERT_EQ(sig.size(), 128u);

  struct Case {
    const char* name;
    std::string path;
    std::string signature;
    std::uint64_t declared;
    std::uint64_t progress_total;
  };
  std::string upper = sig;
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The expected total is whichever length is known: the announced one when nothing was declared,
  // the declared one when the body is chunked, and 0 when there is neither.
  const Case cases[] = {
      {"announced length", "/build.exe", sig, build.size(), build.size()},
      {"signature with white space, upper case", "/build.exe", " \n" + upper + "\r\n", build.size(), build.size()},
      {"declared size unknown", "/build.exe", sig, 0, build.size()},
      {"chunked, no announced length", "/chunked/build.exe", sig, build.size(), build.size()},
      {"chunked, nothing known", "/chunked/build.exe", sig, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const std::string url = server.url(c.path);
    rig.offer(url, c.signature, c.declared);
    rig.run(url, c.declared);
    // Stops the case here if nothing was installed, since the next check indexes the first entry.
    // The status text then shows why the download was turned down.
    ASSERT_EQ(rig.installed.size(), 1u) << rig.status().text();
    // Compared inside EXPECT_TRUE so that a mismatch does not print two vectors of three million
    // bytes.
    EXPECT_TRUE(rig.installed[0] == std::vector<std::uint8_t>(build.begin(), build.end()));
    EXPECT_EQ(rig.update_log(), std::vector<std::string>{fmt::format("[update] применяю сборку с сайта, {} байт", build.size())});

    // Progress: 0 of the declared size first, then once per piece, rising
    // to the whole build, each against the total.
    const auto p = rig.progress();
    // The starting status plus at least two pieces. With fewer, the loop below would prove nothing
    // about rising progress.
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p.front(), UpdateStatus::progress(0, c.declared));
    // Starts at 1 because the first status is counted against the declared size alone. With an
    // unknown size it reads 0 of 0, while the following ones read against 3000001 once the length
    // is announced.
    for (std::size_t i = 1; i < p.size(); ++i) {
      EXPECT_GT(p[i].done(), p[i - 1].done());
      EXPECT_EQ(p[i].total(), c.progress_total);
    }
    EXPECT_EQ(p.back().done(), build.size());
    // A successful installer ends the process: nothing is reported after it.
    EXPECT_EQ(rig.status(), p.back());
  }
}

TEST_F(DownloadUpdate, RejectedDownloadsNeverReachTheInstaller) {
  const std::string build = make_build(200'000);
  tal_test::write_file(server.root() / "build.exe", build);
  const std::string sig = signature_for(server.root() / "build.exe", server.dir.path());
  ASSERT_EQ(sig.size(), 128u);
  std::string tampered = build;
  // Flips one bit and keeps the length, so the size check passes and only the signature can turn
  // the file down.
  tampered[123'456] ^= 0x01;
  tal_test::write_file(server.root() / "tampered.exe", tampered);

  const std::string bad_sig = "[update] подпись с сайта не сошлась — отклонено ({})";
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> signature;
    std::uint64_t declared;
    std::string status;
    std::string log;  // "{}": the URL
  };
  // Each case spoils one thing and leaves the rest valid, so the expected message names the check
  // that fired. The signature lengths follow from 128 digits: 124 make 62 bytes, 132 make 66, and
  // 127 cannot be paired. In the two size cases the signature is right for the file, yet 200000
  // bytes against a declared 200001 or 199999 are still refused.
  const Case cases[] = {
      {"tampered file", "/tampered.exe", sig, build.size(), "подпись обновления неверна — отклонено", bad_sig},
      {"tampered file, chunked", "/chunked/tampered.exe", sig, build.size(), "подпись обновления неверна — отклонено", bad_sig},
      {"offer without signature", "/build.exe", std::nullopt, build.size(), "подпись обновления неверна — отклонено", bad_sig},
      {"odd number of digits", "/build.exe", sig.substr(1), build.size(), "подпись обновления неверна — отклонено", bad_sig},
      {"not hex", "/build.exe", "q" + sig.substr(1), build.size(), "подпись обновления неверна — отклонено", bad_sig},
      {"62-byte signature", "/build.exe", sig.substr(0, 124), build.size(), "подпись обновления неверна — отклонено", bad_sig},
      {"66-byte signature", "/build.exe", sig + "0000", build.size(), "подпись обновления неверна — отклонено", bad_sig},
      {"declared size one more", "/build.exe", sig, build.size() + 1, "размер обновления не совпал",
       fmt::format("[update] размер не совпал: скачано {} из {} байт", build.size(), build.size() + 1)},
      {"declared size one less, chunked", "/chunked/build.exe", sig, build.size() - 1, "размер обновления не совпал",
       fmt::format("[update] размер не совпал: скачано {} из {} байт", build.size(), build.size() - 1)},
      {"not found", "/missing.exe", sig, build.size(), httpc::status_text(404),
       "[update] скачивание с {} сорвалось: " + httpc::status_text(404)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const std::string url = server.url(c.path);
    rig.offer(url, c.signature, c.declared);
    rig.run(url, c.declared);
    EXPECT_TRUE(rig.installed.empty());
    EXPECT_EQ(rig.status(), UpdateStatus::message(c.status));
    // The URL goes to each pattern, and those without a placeholder ignore it. The runtime wrapper
    // is needed because the pattern is not a compile-time constant.
    EXPECT_EQ(rig.update_log(), std::vector<std::string>{fmt::format(fmt::runtime(c.log), url)});
  }
}

// A failed request keeps the HTTP client's own text, in the status and
// after the URL in the log line.
TEST_F(DownloadUpdate, UnreachableSiteKeepsTheClientsText) {
  Rig rig;
  // A loopback port picked as free, so the connection fails without any outside network.
  const std::string url = "https://127.0.0.1:" + std::to_string(tal_test::free_loopback_port()) + "/build.exe";
  rig.offer(url, std::string(128, 'a'), 1000);
  rig.run(url, 1000);
  EXPECT_TRUE(rig.installed.empty());
  const auto st = rig.status();
  ASSERT_EQ(st.kind(), UpdateStatus::Kind::Message);
  // The exact words depend on the client, so the test only asks for some text and then requires
  // the log line to end in the same one.
  EXPECT_FALSE(st.text().empty());
  EXPECT_EQ(rig.update_log(), std::vector<std::string>{"[update] скачивание с " + url + " сорвалось: " + st.text()});
}

TEST_F(DownloadUpdate, InstallerFailureBecomesTheStatus) {
  const std::string build = make_build(10'000);
  tal_test::write_file(server.root() / "build.exe", build);
  const std::string sig = signature_for(server.root() / "build.exe", server.dir.path());
  Rig rig;
  // Set before run(), since the installer reads it when it is called. The build is good, so it
  // gets through the checks and the failure can only come from the install step, after the line
  // that announces it.
  rig.installer_error = "переименование текущего: Permission denied";
  const std::string url = server.url("/build.exe");
  rig.offer(url, sig, build.size());
  rig.run(url, build.size());
  ASSERT_EQ(rig.installed.size(), 1u);
  EXPECT_EQ(rig.status(), UpdateStatus::message("переименование текущего: Permission denied"));
  EXPECT_EQ(rig.update_log(), (std::vector<std::string>{"[update] применяю сборку с сайта, 10000 байт",
                                                         "[update] установка не удалась: переименование текущего: Permission denied"}));
}

// The size limit at its edge: exactly 128 MiB is taken; one byte more is
// refused before any of the body when the length is announced, and at the
// piece that crosses the limit when it is not.
TEST_F(DownloadUpdate, SizeLimitAtItsEdge) {
  write_sparse(server.root() / "limit.exe", kLimit);
  write_sparse(server.root() / "over.exe", kLimit + 1);
  // Only the file at the limit is signed. The larger ones reuse this signature, which does not fit
  // them, so the size messages expected below also show that the length is refused before the
  // signature is looked at.
  const std::string sig = signature_for(server.root() / "limit.exe", server.dir.path());
  ASSERT_EQ(sig.size(), 128u);

  {
    SCOPED_TRACE("exactly the limit");
    Rig rig;
    const std::string url = server.url("/limit.exe");
    rig.offer(url, sig, kLimit);
    rig.run(url, kLimit);
    ASSERT_EQ(rig.installed.size(), 1u) << rig.status().text();
    ASSERT_EQ(rig.installed[0].size(), kLimit);
    EXPECT_EQ(rig.installed[0][0], 'M');
    EXPECT_EQ(rig.installed[0][1], 'Z');
    // Counting the zeros checks all 134217726 bytes after the mark without holding a second copy
    // of the build. The cast matches the signed type that std::count returns.
    EXPECT_EQ(std::count(rig.installed[0].begin() + 2, rig.installed[0].end(), 0), static_cast<std::ptrdiff_t>(kLimit - 2));
  }
  {
    SCOPED_TRACE("announced one byte over");
    Rig rig;
    const std::string url = server.url("/over.exe");
    rig.offer(url, sig, kLimit + 1);
    rig.run(url, kLimit + 1);
    EXPECT_TRUE(rig.installed.empty());
    EXPECT_EQ(rig.status(), UpdateStatus::message("размер обновления неправдоподобно велик"));
    EXPECT_EQ(rig.update_log(), std::vector<std::string>{"[update] скачивание с " + url + " сорвалось: размер обновления неправдоподобно велик"});
    // Not one piece of the body was taken: the only progress is the start.
    EXPECT_EQ(rig.progress(), std::vector<UpdateStatus>{UpdateStatus::progress(0, kLimit + 1)});
    // nginx writes the line when it notices the closed connection.
    auto sent = server.bytes_sent("/over.exe");
    // Waits up to 500 × 10 ms, five seconds, for the log line.
    for (int i = 0; i < 500 && !sent; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      sent = server.bytes_sent("/over.exe");
    }
    ASSERT_TRUE(sent);
    // A quarter of the limit, 32 MiB, leaves room for what nginx had already pushed into socket
    // buffers before it saw the connection close, yet is far below a full transfer.
    EXPECT_LT(*sent, kLimit / 4) << "the body was read although its length was refused";
  }
  {
    SCOPED_TRACE("chunked one byte over");
    Rig rig;
    const std::string url = server.url("/chunked/over.exe");
    // Declares 0, so neither the offer nor the response gives a size and only the count of
    // received bytes can stop the download.
    rig.offer(url, sig, 0);
    rig.run(url, 0);
    EXPECT_TRUE(rig.installed.empty());
    EXPECT_EQ(rig.status(), UpdateStatus::message("обновление превышает допустимый размер"));
    EXPECT_EQ(rig.update_log(), std::vector<std::string>{"[update] скачивание с " + url + " сорвалось: обновление превышает допустимый размер"});
    const auto p = rig.progress();
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p.back().total(), 0u) << "a chunked body announces no length";
    // The piece that would cross the limit is not reported as progress. The next check wants more
    // than 64 MiB, which shows that the download really ran on towards the limit and did not stop
    // early.
    EXPECT_LE(p.back().done(), kLimit);
    EXPECT_GT(p.back().done(), kLimit / 2);
  }
}

// The whole way: download, check, and the real swap on an executable in a
// scratch folder (its path and the process start injected).
TEST_F(DownloadUpdate, VerifiedBuildIsSwappedIn) {
  const std::string build = make_build(50'000);
  tal_test::write_file(server.root() / "build.exe", build);
  const std::string sig = signature_for(server.root() / "build.exe", server.dir.path());
  tal_test::ScratchDir app;
  const fs::path exe = app.path() / "talvorin";
  tal_test::write_file(exe, "OLD BUILD");
  std::vector<std::vector<std::string>> started;
  int ended = 0;
  // Starts from the real platform, so the file operations are the real ones, and then replaces
  // only the calls that would find, start or end a real process or touch the system proxy.
  updater::Platform platform = updater::system_platform();
  platform.current_exe = [&]() -> tl::expected<fs::path, std::string> { return exe; };
  platform.start_process = [&](const fs::path&, const std::vector<std::string>& args) {
    started.push_back(args);
    return std::error_code{};
  };
  platform.end_process = [&] { ++ended; };
  platform.restore_system_proxy = [] {};

  Rig rig;
  // Replaces the recording installer, so rig.installed stays empty in this test and the files on
  // disk are the evidence.
  rig.installer = updater::make_installer(platform);
  const std::string url = server.url("/build.exe");
  rig.offer(url, sig, build.size());
  rig.run(url, build.size());
  EXPECT_EQ(tal_test::read_file(exe), build);
  EXPECT_EQ(tal_test::read_file(app.path() / updater::kOldExeName), "OLD BUILD");
  EXPECT_EQ(started, std::vector<std::vector<std::string>>{{"--updated"}});
  EXPECT_EQ(ended, 1);
}

// One web-site install at a time: while one download is in its installer,
// a second command starts nothing; once it has failed, a new one may start.
TEST_F(DownloadUpdate, OneSiteInstallAtATime) {
  const std::string build = make_build(20'000);
  tal_test::write_file(server.root() / "build.exe", build);
  const std::string sig = signature_for(server.root() / "build.exe", server.dir.path());
  const std::string url = server.url("/build.exe");

  Rig rig;
  std::mutex m;
  std::vector<std::string> log;
  std::promise<void> entered, release;
  // A shared future, so the installer can wait on it by reference whichever thread it runs on.
  auto released = release.get_future().share();
  std::atomic<int> installs{0};
  auto installer = std::make_shared<const std::function<tl::expected<void, std::string>(std::vector<std::uint8_t>)>>(
      [&](std::vector<std::uint8_t>) -> tl::expected<void, std::string> {
        // fetch_add returns the value before the addition, so only the first call gets 0 and
        // blocks. A second call must not reach set_value, which throws when the promise is already
        // set.
        if (installs.fetch_add(1) == 0) {
          entered.set_value();
          // The wait is bounded so that a test that fails before releasing it does not hang.
          released.wait_for(std::chrono::seconds(30));
        }
        return tl::unexpected(std::string("нет места на диске"));
      });

  net::Runtime rt;
  net::NetServices sv;
  sv.workers = rt.workers();
  // May be called from a worker thread as well as from the test, hence the lock.
  sv.log = [&](std::string_view line) {
    std::lock_guard lock(m);
    log.emplace_back(line);
  };
  sv.tasks.download_update = download_update;
  rig.offer(url, sig, build.size());

  ASSERT_TRUE(net::spawn_site_update(sv, rig.s, rig.hook, installer, url, build.size()));
  // From here the first install is known to be inside its installer, so the two attempts below
  // meet a busy slot and not a race with the start.
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(net::spawn_site_update(sv, rig.s, rig.hook, installer, url, build.size()));
  net::serve_install_update(sv, rig.s, rig.hook, installer);
  {
    std::lock_guard lock(m);
    // Two attempts were refused, yet exactly one line is expected in this log.
    EXPECT_EQ(log, std::vector<std::string>{"[update] обновление уже ставится — повторная команда пропущена"});
  }
  release.set_value();
  // Up to 30 seconds for the worker to finish. The status is read only after the busy flag drops.
  for (int i = 0; i < 3000 && sv.install_busy->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(sv.install_busy->load());
  EXPECT_EQ(installs.load(), 1);
  EXPECT_EQ(rig.status(), UpdateStatus::message("нет места на диске"));
  // Stops the workers while the locals that the installer and the log function refer to still
  // exist.
  rt.shutdown();
}

}  // namespace
}  // namespace servers
