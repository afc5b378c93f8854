// Transfers end to end against the test server over loopback: a chunked
// upload (pieces, total and FNV-1a checked against Python's computation,
// the stored copy against the original with cmp), a download written
// byte-identical where the user chose, and a build signed by the openssl
// command line and pushed in chunks that reaches the install hook intact,
// while a build with one byte flipped is refused. Real clocks; the session
// runs on its own thread, the test reads the server's event lines.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <mutex>
#include <random>
#include <thread>

#include "child_process.h"
#include "test_server.h"
#include "messages/codec.h"
#include "net/session/session.h"
#include "session_client.h"
#include "sign/openssl_oracle.h"
#include "sign/sign.h"
#include "support/run_command.h"
#include "support/scratch.h"

namespace {

using namespace std::chrono_literals;

std::string random_content(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

std::string text_hex(const std::string& s) { return tal_test::bytes_hex(s); }

// Python's FNV-1a 64 of a file, 16 hex digits.
std::string python_fnv(const std::filesystem::path& file) {
  auto r = tal_test::run_command({"/usr/bin/python3", std::string(TAL_E2E_DIR) + "/fnv1a64.py", file.string()}, file.parent_path());
  EXPECT_EQ(r.status, 0) << r.err;
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
  return r.out;
}

int cmp(const std::filesystem::path& a, const std::filesystem::path& b) {
  return tal_test::run_command({"/usr/bin/cmp", a.string(), b.string()}, a.parent_path()).status;
}

// The session client with the install hook: keeps the build it is given
// and reports success.
struct Client : e2e::SessionClient {
  std::vector<net::Bytes> installed;  // guarded by `mutex`

  explicit Client(asio::io_context& io) : SessionClient(io) {
    parts.installer = std::make_shared<const std::function<tl::expected<void, std::string>(std::vector<std::uint8_t>)>>(
        [this](std::vector<std::uint8_t> build) -> tl::expected<void, std::string> {
          std::lock_guard g(mutex);
          installed.push_back(std::move(build));
          return {};
        });
  }

  // Polls `cond` on the State for up to 10 s.
  template <class F>
  bool eventually(F&& cond) {
    return poll([&] { return with_state(cond); }, 10s);
  }
  // Waits up to 10 s until the install hook has had `n` builds.
  bool wait_installed(std::size_t n) {
    return wait_locked([&] { return installed.size() >= n; }, 10s);
  }
};

struct Server {
  tal_test::TestServer proc;
  std::string address;
  explicit Server(std::vector<std::string> extra)
      : proc({.time_limit_s = 60, .extra = std::move(extra)}), address(proc.address()) {}
};

// The io thread stops before the client goes, even when an assertion
// leaves the session running.
struct Rig {
  tal_test::ScratchDir dir;
  std::optional<Server> server;
  e2e::IoThread t;
  std::optional<Client> client;
  std::optional<Client> second;  // another member, when a test needs one
  void start(std::vector<std::string> server_args) {
    server.emplace(std::move(server_args));
    ASSERT_FALSE(server->address.empty());
    client.emplace(t.io);
    log_in(*client, "Вася");
  }
  void start_second() { log_in(second.emplace(t.io), "Петя"); }
  void log_in(Client& c, const char* nick) {
    c.start(t.io, server->address, nick);
    ASSERT_TRUE(server->proc.wait_for("LOGIN "));
    // Commands posted while the session is still connecting are served
    // without a server (an upload is dropped), so wait for LoginOk to land.
    ASSERT_TRUE(c.eventually([](const state::State& st) { return st.conn_status == state::ConnStatus::connected(); }));
  }
  ~Rig() {
    if (second) second->stop();
    if (client) client->stop();
    t.stop();
  }
};

TEST(Transfers, FileOf49153BytesGoesOutAsTwoPiecesWithTotalAndHash) {
  Rig rig;
  const auto up_dir = rig.dir.path() / "up";
  std::filesystem::create_directories(up_dir);
  const auto file = rig.dir.path() / "отчёт.bin";
  tal_test::write_file(file, random_content(49'153, 1));
  const std::string hash = python_fnv(file);
  ASSERT_EQ(hash.size(), 16u);
  rig.start({"--upload-dir", up_dir.string()});

  rig.client->cmd_tx.send(net::cmd::UploadFile{file, "  Квартальный отчёт \u3000"});
  auto first = rig.server->proc.wait_for("UPLOAD-PIECE ");
  auto second = rig.server->proc.wait_for("UPLOAD-PIECE ");
  EXPECT_EQ(first, fmt::format("UPLOAD-PIECE kind=file upload=1 seq=0 last=0 bytes=49152 total=49153 hash={} thumb=absent caption={}",
                               hash, text_hex("Квартальный отчёт")));
  EXPECT_EQ(second, fmt::format("UPLOAD-PIECE kind=file upload=1 seq=1 last=1 bytes=1 total=49153 hash={} thumb=absent caption=", hash));
  auto done = rig.server->proc.wait_for("UPLOADED ");
  ASSERT_TRUE(done);
  EXPECT_NE(done->find(fmt::format("kind=file upload=1 file=5000 bytes=49153 total=49153 hash=ok name={} ", text_hex("отчёт.bin"))),
            std::string::npos)
      << *done;
  EXPECT_EQ(cmp(file, up_dir / "5000"), 0);
  // The server's announcement comes back through the dispatcher as a file line.
  EXPECT_TRUE(rig.client->eventually([](const state::State& st) {
    for (auto& l : *st.lines)
      if (l->file && l->file->file_id == 5000) return true;
    return false;
  }));
}

TEST(Transfers, AnAvatarGoesUpInPiecesAndReachesAnotherMemberByteIdentical) {
  Rig rig;
  // Two full pieces and one byte: the last piece is the short one.
  const auto picture_file = rig.dir.path() / "аватар.gif";
  const std::string content = random_content(2 * 49'152 + 1, 7);
  tal_test::write_file(picture_file, content);
  const std::string hash = python_fnv(picture_file);
  rig.start({});
  rig.start_second();
  const auto own = rig.client->with_state([](const state::State& st) { return st.own_user; });
  ASSERT_TRUE(own);

  const net::Bytes picture(content.begin(), content.end());
  rig.client->cmd_tx.send(net::cmd::UploadAvatar{picture, messages::AvatarKind::Gif});
  for (const char* piece : {"AVATAR-PIECE kind=2 seq=0 last=0 bytes=49152", "AVATAR-PIECE kind=2 seq=1 last=0 bytes=49152",
                            "AVATAR-PIECE kind=2 seq=2 last=1 bytes=1"})
    EXPECT_EQ(rig.server->proc.wait_for("AVATAR-PIECE "), piece);
  EXPECT_EQ(rig.server->proc.wait_for("AVATAR-STORED "),
            fmt::format("AVATAR-STORED user={} kind=2 ver=1 bytes=98305 hash={}", *own, hash));

  // The other member asks for it and keeps exactly those bytes.
  rig.second->cmd_tx.send(net::cmd::RequestAvatar{*own});
  EXPECT_EQ(rig.server->proc.wait_for("SENT avatar "), fmt::format("SENT avatar user={} ver=1 pieces=3 bytes=98305", *own));
  EXPECT_TRUE(rig.second->eventually([&](const state::State& st) {
    auto it = st.avatars.find(*own);
    return it != st.avatars.end() && it->second == state::AvatarEntry{picture, messages::AvatarKind::Gif, 1};
  }));
  // A user without one gets no pieces, and nothing is stored for them.
  rig.second->cmd_tx.send(net::cmd::RequestAvatar{*own + 1000});
  EXPECT_EQ(rig.server->proc.wait_for("SENT avatar-absent "), fmt::format("SENT avatar-absent user={}", *own + 1000));
  EXPECT_FALSE(rig.second->with_state([&](const state::State& st) { return st.avatars.count(*own + 1000) > 0; }));
}

TEST(Transfers, DownloadedFileIsByteIdenticalAtTheChosenPath) {
  Rig rig;
  const auto source = rig.dir.path() / "source.bin";
  tal_test::write_file(source, random_content(150'001, 2));  // four pieces, the last of 2,545 bytes
  rig.start({"--serve-file", "77=" + source.string()});
  const auto target_dir = rig.dir.path() / "Загрузки";
  std::filesystem::create_directories(target_dir);
  const auto target = target_dir / "скачано.bin";

  rig.client->cmd_tx.send(net::cmd::DownloadFile{target, 77});
  ASSERT_TRUE(rig.server->proc.wait_for("SENT file id=77 pieces=4 bytes=150001"));
  ASSERT_TRUE(rig.client->eventually([](const state::State& st) { return st.downloads.count(77) && st.downloads.at(77).done; }));
  EXPECT_EQ(rig.client->with_state([](const state::State& st) { return st.downloads.at(77); }),
            (state::DownloadEntry{std::nullopt, 150'001, 150'001, true}));
  EXPECT_EQ(cmp(source, target), 0);
  EXPECT_TRUE(rig.client->eventually([](const state::State& st) {
    for (auto& l : *st.lines)
      if (l->system && l->body == "✔ Сохранено: скачано.bin") return true;
    return false;
  }));

  // A file the server does not have.
  rig.client->cmd_tx.send(net::cmd::DownloadFile{target_dir / "нет.bin", 78});
  ASSERT_TRUE(rig.server->proc.wait_for("SENT file-unavailable id=78"));
  EXPECT_TRUE(rig.client->eventually(
      [](const state::State& st) { return st.downloads.count(78) && st.downloads.at(78).error == "файл больше недоступен"; }));
  EXPECT_FALSE(std::filesystem::exists(target_dir / "нет.bin"));
}

TEST(Transfers, PushedBuildSignedByOpensslReachesTheInstallHookAndAFlippedByteIsRefused) {
  if (!sign::kUpdateKeyIsTestKey) GTEST_SKIP() << "built with a publisher key: no private half to sign with";
  Rig rig;
  const auto build = rig.dir.path() / "build.exe";
  const std::string content = random_content(120'000, 3);  // three pieces
  tal_test::write_file(build, content);
  const std::string sig_hex = tal_test::openssl_sign(TAL_UPDATE_TEST_KEY, build, rig.dir.path());
  ASSERT_EQ(sig_hex.size(), 128u);
  const auto sig = rig.dir.path() / "build.sig";
  tal_test::write_file(sig, tal_test::hex_bytes(sig_hex));
  std::string flipped_content = content;
  flipped_content[60'000] = static_cast<char>(flipped_content[60'000] ^ 0x40);
  const auto flipped = rig.dir.path() / "flipped.exe";
  tal_test::write_file(flipped, flipped_content);
  rig.start({"--update-build", build.string(), "--update-signature", sig.string()});
  auto& c = *rig.client;

  // As signed: the install hook gets it byte for byte.
  c.cmd_tx.send(net::cmd::InstallUpdate{});
  ASSERT_TRUE(rig.server->proc.wait_for("SENT update pieces=3 bytes=120000 signature=64"));
  ASSERT_TRUE(c.wait_installed(1));
  {
    std::lock_guard g(c.mutex);
    const auto received = rig.dir.path() / "received.exe";
    tal_test::write_file(received, std::string(c.installed[0].begin(), c.installed[0].end()));
    EXPECT_EQ(cmp(build, received), 0);
    EXPECT_NE(std::find(c.log.begin(), c.log.end(), "[update] применяю раздачу сервера, 120000 байт"), c.log.end());
  }

  // One byte flipped after signing, the same signature: refused, never installed.
  ASSERT_TRUE(rig.server->proc.write_line("update-build " + flipped.string() + " " + sig.string()));
  ASSERT_TRUE(rig.server->proc.wait_for("UPDATE-BUILD "));
  c.cmd_tx.send(net::cmd::InstallUpdate{});
  ASSERT_TRUE(rig.server->proc.wait_for("SENT update pieces=3 bytes=120000 signature=64"));
  EXPECT_TRUE(c.eventually(
      [](const state::State& st) { return st.update == state::UpdateStatus::message("подпись обновления неверна — отклонено"); }));
  {
    std::lock_guard g(c.mutex);
    EXPECT_EQ(c.installed.size(), 1u);
    EXPECT_NE(std::find(c.log.begin(), c.log.end(), "[update] подпись раздачи не сошлась — отклонено"), c.log.end());
  }

  // Nothing to serve: message 27.
  ASSERT_TRUE(rig.server->proc.write_line("update-build /nonexistent/a /nonexistent/b"));
  ASSERT_TRUE(rig.server->proc.wait_for("UPDATE-BUILD "));
  c.cmd_tx.send(net::cmd::InstallUpdate{});
  ASSERT_TRUE(rig.server->proc.wait_for("SENT update-unavailable"));
  EXPECT_TRUE(c.eventually([](const state::State& st) { return st.update == state::UpdateStatus::message("сервер не раздаёт обновление"); }));
}

}  // namespace

namespace {

// The channel board on the test server: a map pinned by one member reaches
// both members' lists, downloads byte-identical, is renamed and unpinned
// with the list sent again each time; roles set by one member come back to
// both, and are answered on request.
TEST(Transfers, BoardMapsAndRolesPerChannelReachEveryMember) {
  Rig rig;
  const auto picture = rig.dir.path() / "схема.png";
  const std::string content = "\x89PNG\r\n\x1a\n" + random_content(60'000, 3);  // a picture by its signature; two pieces
  tal_test::write_file(picture, content);
  rig.start({});
  rig.start_second();

  rig.client->cmd_tx.send(net::cmd::UploadMap{picture});
  auto pinned = rig.server->proc.wait_for("MAP-PINNED ", 20s);
  ASSERT_TRUE(pinned);
  EXPECT_EQ(*pinned, fmt::format("MAP-PINNED channel=1 file=900000 bytes=60008 name={}", text_hex("схема.png")));
  auto listed = [](std::uint64_t id, const std::string& name) {
    return [=](const state::State& st) {
      auto it = st.warehouse_maps.find(1);
      return it != st.warehouse_maps.end() && it->second.size() == 1 && it->second[0].file_id == id && it->second[0].name == name &&
             it->second[0].size == 60'008;
    };
  };
  EXPECT_TRUE(rig.client->eventually(listed(900000, "схема.png")));
  EXPECT_TRUE(rig.second->eventually(listed(900000, "схема.png"))) << "the channel's other member gets the new list";

  rig.second->cmd_tx.send(net::cmd::RequestWarehouseMaps{1});
  EXPECT_TRUE(rig.server->proc.wait_for("SENT maps channel=1 count=1"));
  rig.second->cmd_tx.send(net::cmd::DownloadMap{900000});
  ASSERT_TRUE(rig.server->proc.wait_for("SENT map id=900000 pieces=2 bytes=60008"));
  const net::Bytes want(content.begin(), content.end());
  EXPECT_TRUE(rig.second->eventually([&](const state::State& st) {
    auto it = st.file_data.find(900000);
    return it != st.file_data.end() && it->second == want;
  }));

  rig.second->cmd_tx.send(net::cmd::RenameMap{"Высота 312", 900000, 1});
  EXPECT_TRUE(rig.server->proc.wait_for("MAP-RENAMED channel=1 file=900000"));
  EXPECT_TRUE(rig.client->eventually([](const state::State& st) {
    auto it = st.warehouse_maps.find(1);
    return it != st.warehouse_maps.end() && it->second.size() == 1 && it->second[0].name == "Высота 312";
  }));
  rig.client->cmd_tx.send(net::cmd::UnpinMap{900000, 1});
  EXPECT_TRUE(rig.server->proc.wait_for("MAP-UNPINNED channel=1 file=900000"));
  EXPECT_TRUE(rig.second->eventually([](const state::State& st) {
    auto it = st.warehouse_maps.find(1);
    return it != st.warehouse_maps.end() && it->second.empty();
  }));

  const std::vector<messages::RoleDef> roles = {{"Командир", 1, "ведёт"}, {"Медик", 2, ""}};
  rig.client->cmd_tx.send(net::cmd::SetChannelRoles{roles, 1});
  EXPECT_TRUE(rig.server->proc.wait_for("ROLES-SET channel=1 count=2"));
  auto has_roles = [&](const state::State& st) {
    auto it = st.channel_roles.find(1);
    return it != st.channel_roles.end() && it->second == roles;
  };
  EXPECT_TRUE(rig.client->eventually(has_roles));
  EXPECT_TRUE(rig.second->eventually(has_roles));
  rig.second->cmd_tx.send(net::cmd::RequestChannelRoles{1});
  EXPECT_TRUE(rig.server->proc.wait_for("SENT roles channel=1 count=2"));
}

}  // namespace
