// The profile photo from App::set_avatar through the real session to the
// test server over loopback: the stored avatar's size, kind and FNV-1a
// (computed by Python from the bytes compress_to_limit gives) match, for a
// photo within the 10 MiB budget (sent as it is) and one above it (sent as
// the fitted PNG).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "child_process.h"
#include "eventually.h"
#include "test_server.h"
#include "headless_ui.h"
#include "net/session/session.h"
#include "session_client.h"
#include "support/run_command.h"
#include "support/scratch.h"
#include "textures/avatar/avatar.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string python_fnv(const std::filesystem::path& file) {
  auto r = tal_test::run_command({"/usr/bin/python3", std::string(TAL_E2E_DIR) + "/fnv1a64.py", file.string()}, file.parent_path());
  EXPECT_EQ(r.status, 0) << r.err;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

TEST(AvatarUpload, TheServerStoresExactlyTheBytesCompressToLimitGives) {
  tal_test::ScratchDir dir;
  tal_test::EnvOverride appdata{"APPDATA", dir.path().string()};
  const auto small = dir.path() / "photo.jpg";
  const auto big = dir.path() / "big.png";
  auto made = tal_test::run_command(
      {"/usr/bin/python3", "-c",
       "import sys, os\nfrom PIL import Image\nImage.new('RGB', (1000, 500), (200, 30, 40)).save(sys.argv[1], 'JPEG')\n"
       "Image.frombytes('RGB', (2000, 1800), os.urandom(2000 * 1800 * 3)).save(sys.argv[2])\n",
       small.string(), big.string()},
      dir.path());
  ASSERT_EQ(made.status, 0) << made.err;

  tal_test::TestServer server({.time_limit_s = 60});
  ASSERT_TRUE(server.listening());
  e2e::IoThread io;
  e2e::SessionClient client(io.io);
  client.start(io.io, server.address(), "Вася");
  ASSERT_TRUE(server.wait_for("LOGIN "));
  // Commands posted while the session still connects are served without a
  // server: wait for the login to land.
  ASSERT_TRUE(tal_test::eventually("connected", [&] {
    return client.with_state([](const state::State& st) { return st.conn_status == state::ConnStatus::connected(); });
  }));
  const auto own = client.with_state([](const state::State& st) { return st.own_user; });
  ASSERT_TRUE(own);

  {
    testui::HeadlessUi ui;
    state::Settings settings;
    settings.nickname = "Вася";
    app::App app(app::CoreLink{client.cmd_tx, client.parts.state, std::make_shared<std::atomic<float>>(0.0f),
                               std::make_shared<std::atomic<bool>>(false)},
                 settings);
    struct Case {
      std::filesystem::path file;
      unsigned kind;
      bool unchanged;
    };
    unsigned version = 0;
    for (const Case& c : {Case{small, 1, true}, Case{big, 0, false}}) {
      SCOPED_TRACE(c.file.filename().string());
      const auto input = bytes_of(c.file);
      const auto expected = avatar::compress_to_limit(input, app::kAvatarSide, app::kAvatarMaxBytes);
      ASSERT_TRUE(expected);
      EXPECT_EQ(*expected == input, c.unchanged);
      const auto sent_copy = dir.path() / ("expected_" + c.file.filename().string());
      std::ofstream(sent_copy, std::ios::binary)
          .write(reinterpret_cast<const char*>(expected->data()), static_cast<std::streamsize>(expected->size()));
      app.set_avatar(input, c.file.string());
      ASSERT_FALSE(app.files.avatar_rejected());
      EXPECT_EQ(server.wait_for("AVATAR-STORED "),
                fmt::format("AVATAR-STORED user={} kind={} ver={} bytes={} hash={}", *own, c.kind, ++version, expected->size(),
                            python_fnv(sent_copy)));
    }
  }
  client.stop();
  io.stop();
}

}  // namespace
