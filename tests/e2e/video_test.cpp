// Received video end to end: talcli --send-video (frames made by our
// libx264) → the test server's relay → a core started as the application
// object starts it, with the decode thread on its received-video queue.
// Every picture the decode thread leaves in LatestFrames must equal
// OpenH264's decoding of the same frame of the file, and 12 s after the
// sender stops its state is gone.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "child_process.h"
#include "test_server.h"
#include "signed_in.h"
#include "net/network.h"
#include "net/network_options.h"
#include "oracle_codecs.h"
#include "support/scratch.h"
#include "video/hevc.h"
#include "video/vdec.h"
#include "video_records.h"

namespace {

using namespace std::chrono_literals;
using e2e::eventually;
namespace hevc = video::hevc;
namespace vdec = video::vdec;

constexpr std::uint32_t kW = 320, kH = 240, kFrames = 56;

TEST(Video, SentFramesDecodeOnTheReceiverAsOpenH264DecodesThem) {
  tal_test::ScratchDir scratch;
  tal_test::EnvOverride appdata("APPDATA", (scratch.path() / "core").string());
  const auto dir = scratch.path();
  std::filesystem::create_directories(dir / "core" / "TALVORIN");
  // The frame file (a forced key frame every 14), and OpenH264's pictures
  // of it in order. (Right after a forced key frame the rate control may
  // make the next a near copy of it, so pictures are matched by their
  // bytes, not by their marker.)
  std::vector<oracle::Picture> reference;
  {
    auto enc = hevc::create_encoder(kW, kH, 30, 2'000'000, hevc::Codec::H264, {}, [](std::string_view) {});
    ASSERT_TRUE(enc);
    std::ofstream f(dir / "frames.bin", std::ios::binary);
    oracle::OpenH264Decoder ref;
    for (std::uint32_t n = 0; n < kFrames; ++n) {
      auto packets = enc->encode(oracle::test_picture(kW, kH, n), n % 14 == 0);
      ASSERT_TRUE(packets);
      for (const auto& p : *packets) {
        e2e::write_video_record(f, p.data, p.key, 1);  // 1: H.264
        if (auto pic = ref.decode(p.data)) reference.push_back(std::move(*pic));
      }
    }
    ASSERT_EQ(ref.errors, 0);
    ASSERT_EQ(reference.size(), kFrames);
  }

  tal_test::TestServer srv({.voice = true, .time_limit_s = 60, .channels = "Лобби"});
  ASSERT_TRUE(srv.listening());
  const std::string address = srv.address();

  // The receiving core, as App::create starts it.
  auto log_mutex = std::make_shared<std::mutex>();
  auto log = std::make_shared<std::vector<std::string>>();  // the core's and the decode thread's lines
  auto impl = std::make_shared<net::NetOptionsImpl>();
  impl->log = [log_mutex, log](std::string_view line) {
    std::lock_guard g(*log_mutex);
    log->emplace_back(line);
  };
  auto st = state::make_shared_state();
  auto handle = std::make_unique<net::NetHandle>(net::start_network(state::RepaintHook([] {}), nullptr, st, state::Settings{}, net::NetOptions{impl, nullptr}));
  vdec::ProcessValues values;
  vdec::Deps deps;
  deps.values = &values;
  deps.log = [log_mutex, log](std::string_view line) {
    std::lock_guard g(*log_mutex);
    log->emplace_back(line);
  };
  vdec::Tables tables = vdec::spawn(std::move(handle->video_frames_rx), std::move(deps));
  handle->cmd_tx.send(net::cmd::Connect{address, "Зритель", std::nullopt});
  ASSERT_TRUE(eventually([&] { return st->read([](const state::State& s) { return s.conn_status == state::ConnStatus::connected(); }); }));
  ASSERT_TRUE(srv.wait_for("HELLO "));
  // The channel's media key, exclusive: the receiver opens relayed media
  // only under a key the server has announced (the sender, which joins
  // later, seals under its session key; the server re-seals).
  ASSERT_TRUE(srv.write_line("media-key 1 " + std::string(64, 'a') + " 1"));
  ASSERT_TRUE(srv.wait_for("SENT media-key"));

  e2e::ChildProcess sender({TAL_TALCLI_PATH, "--server", address, "--nick", "Вещатель", "--appdata", (dir / "talcli").string(),
                            "--send-video", (dir / "frames.bin").string(), "--seconds", "5"});
  // Take LatestFrames as the GUI thread does, every few milliseconds.
  // Index of the reference picture each taken picture equals (-1: none).
  auto match = [&](const video::Nv12Frame& f) {
    for (std::size_t k = reference.size(); k-- > 0;)
      if (f.width == reference[k].width && f.height == reference[k].height &&
          platform::same_pixels(f.data, f.held, reference[k].data, reference[k].held, f.width, f.height)) return static_cast<int>(k);
    return -1;
  };
  std::map<int, int> seen;  // reference index -> times taken
  int unmatched = 0;
  std::uint64_t sender_id = 0;
  const auto until = std::chrono::steady_clock::now() + 8s;
  while (std::chrono::steady_clock::now() < until && !seen.contains(kFrames - 1)) {
    std::unordered_map<std::uint64_t, video::Nv12Frame> taken;
    {
      std::lock_guard g(tables.latest->mutex);
      taken.swap(tables.latest->map);
    }
    for (auto& [id, f] : taken) {
      sender_id = id;
      const int k = match(f);
      if (k < 0)
        ++unmatched;
      else
        ++seen[k];
    }
    std::this_thread::sleep_for(3ms);
  }
  EXPECT_TRUE(srv.wait_for("VIDEO from="));
  {
    std::lock_guard g(*log_mutex);
    std::string all;
    for (const auto& line : *log) all += line + "\n";
    (void)srv.wait_for("NOTHING", 200ms);
    for (const auto& line : srv.lines()) all += "srv: " + line + "\n";
    std::ifstream cl(dir / "core" / "TALVORIN" / "client.log");
    for (std::string line; std::getline(cl, line);) all += line + "\n";
    ASSERT_FALSE(seen.empty()) << "unmatched " << unmatched << "; log:\n" << all;
  }
  EXPECT_TRUE(seen.contains(kFrames - 1)) << "last frame not shown; pictures seen: " << seen.size();
  EXPECT_GE(seen.size(), kFrames / 2);  // LatestFrames keeps only the newest; most are taken in time
  EXPECT_EQ(unmatched, 0);
  {
    std::lock_guard g(tables.arrivals->mutex);
    EXPECT_TRUE(tables.arrivals->map.contains(sender_id));
  }
  // Within 12 s after the sender's last frame its state is gone.
  eventually("the sender's arrival state gone", [&] {
    std::lock_guard g(tables.arrivals->mutex);
    return tables.arrivals->map.empty();
  }, 12s, 100ms);
  {
    std::lock_guard g(tables.arrivals->mutex);
    EXPECT_TRUE(tables.arrivals->map.empty());
  }
  {
    std::lock_guard g(tables.requests->mutex);
    EXPECT_TRUE(tables.requests->map.empty());
  }
  handle->cmd_tx.send(net::cmd::Disconnect{});
  handle.reset();
}

}  // namespace
