// A camera broadcast end to end: the camera worker on the V4L2 backend over
// the fake kernel (640×480 MJPEG colour bars) → a real core → the test
// server's relay → talcli --video-out. OpenH264 decodes every received
// frame, the first is a key frame, and every bar keeps its BT.709 colour.
// (No real camera here: the kernel has no video class.)

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "child_process.h"
#include "test_server.h"
#include "signed_in.h"
#include "video_records.h"
#include "fake_v4l2_kernel.h"
#include "net/network.h"
#include "net/network_options.h"
#include "oracle_codecs.h"
#include "support/scratch.h"
#include "video/camera_worker.h"

namespace {

using namespace std::chrono_literals;
using e2e::eventually;

using Record = e2e::VideoRecord;
std::vector<Record> read_records(const std::filesystem::path& p) { return e2e::read_video_records(p); }

// The bars of the fixture (tests/platform/data/README.md) in BT.709
// limited range.
struct Ycc {
  double y, cb, cr;
};
Ycc bt709(double r, double g, double b) {
  const double ey = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return {16 + 219 * ey / 255, 128 + 224 * (b - ey) / 1.8556 / 255, 128 + 224 * (r - ey) / 1.5748 / 255};
}

TEST(CameraE2e, BarsReachTheViewerInTheirColours) {
  tal_test::ScratchDir scratch;
  tal_test::EnvOverride appdata("APPDATA", (scratch.path() / "core").string());
  const auto dir = scratch.path();
  std::filesystem::create_directories(dir / "core" / "TALVORIN");
  std::ifstream jf(std::string(TAL_TEST_SOURCE_DIR) + "/tests/platform/data/bars_640x480_nodht.jpg", std::ios::binary);
  const std::vector<std::uint8_t> jpg{std::istreambuf_iterator<char>(jf), {}};
  ASSERT_FALSE(jpg.empty());

  tal_test::TestServer srv({.voice = true, .time_limit_s = 60, .channels = "Лобби"});
  ASSERT_TRUE(srv.listening());
  const std::string address = srv.address();

  // The viewer, first, and the channel's media key.
  const auto out = dir / "received.bin";
  e2e::ChildProcess viewer({TAL_TALCLI_PATH, "--server", address, "--nick", "Зритель", "--appdata", (dir / "viewer").string(),
                            "--video-out", out.string(), "--seconds", "60"});
  ASSERT_TRUE(srv.wait_for("HELLO "));
  ASSERT_TRUE(srv.write_line("media-key 1 " + std::string(64, 'a') + " 1"));
  ASSERT_TRUE(srv.wait_for("SENT media-key"));

  // The broadcaster's core.
  auto log_mutex = std::make_shared<std::mutex>();
  auto log = std::make_shared<std::vector<std::string>>();
  auto impl = std::make_shared<net::NetOptionsImpl>();
  impl->log = [log_mutex, log](std::string_view line) {
    std::lock_guard g(*log_mutex);
    log->emplace_back(line);
  };
  auto st = state::make_shared_state();
  auto handle = std::make_unique<net::NetHandle>(
      net::start_network(state::RepaintHook([] {}), nullptr, st, state::Settings{}, net::NetOptions{impl, nullptr}));
  handle->cmd_tx.send(net::cmd::Connect{address, "Вещатель", std::nullopt});
  ASSERT_TRUE(eventually([&] {
    return st->read([](const state::State& s) { return s.conn_status == state::ConnStatus::connected() && s.current_channel.has_value(); });
  }));

  // The camera: one capturing node offering YUYV and MJPEG at 640×480.
  fakev4l2::Kernel kernel;
  fakev4l2::Node node;
  node.caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  node.formats = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};
  node.sizes = {{640, 480}};
  kernel.nodes["/dev/video0"] = node;
  kernel.block_poll(true);
  auto send_state = video::new_send_state();
  video::CameraDeps deps;
  deps.open = [&kernel](std::uint32_t i, const platform::CameraRequest& r) { return platform::open_v4l2_camera(kernel.io(), i, r); };
  deps.log = [log_mutex, log](std::string_view line) {
    std::lock_guard g(*log_mutex);
    log->emplace_back(line);
  };
  auto worker = video::spawn_camera_worker(handle->video_tx, send_state, deps);
  // 25 frames a second (the worker sends at level 2's 20) until the viewer
  // has 30 of them: 3 s on an idle machine. A loaded one encodes fewer in
  // real time and drops the rest, as it should, so the camera goes on
  // longer there, up to 30 s.
  std::vector<Record> recs;
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  for (int n = 0; std::chrono::steady_clock::now() < give_up; ++n) {
    kernel.deliver(jpg);
    std::this_thread::sleep_for(40ms);
    if (n >= 75 && n % 10 == 0 && read_records(out).size() >= 30) break;
  }
  EXPECT_TRUE(worker.running());
  worker.stop();

  EXPECT_TRUE(eventually([&] {
    recs = read_records(out);
    return recs.size() >= 30;
  }, 5s));
  // The tail still in flight: the records are read once their count holds
  // between two looks.
  {
    std::size_t last = 0;
    eventually("the viewer's records at rest", [&] {
      const std::size_t now = read_records(out).size();
      const bool same = now == last;
      last = now;
      return same;
    }, 5s, 250ms);
  }
  recs = read_records(out);
  std::string all;
  {
    std::lock_guard g(*log_mutex);
    for (const auto& line : *log) all += line + "\n";
  }
  ASSERT_GE(recs.size(), 30u) << all;
  EXPECT_NE(all.find("[camera] формат 640x480@30 к/с MJPEG"), std::string::npos) << all;
  EXPECT_TRUE(recs.front().key);
  oracle::OpenH264Decoder dec;
  std::size_t pictures = 0;
  double worst = 0;  // the largest distance of a bar mean from its value
  const double bars[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                             {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {16, 16, 16}};
  for (const auto& r : recs) {
    EXPECT_EQ(r.codec, 1);
    auto p = dec.decode(r.data);
    ASSERT_TRUE(p) << "frame " << pictures << " did not decode";
    ++pictures;
    ASSERT_EQ(p->width, 640u);
    ASSERT_EQ(p->height, 480u);
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(fmt::format("picture {} bar {}", pictures, i));
      const int x0 = 80 * i + 24, y0 = 224;
      double y = 0, cb = 0, cr = 0;
      for (int yy = 0; yy < 32; ++yy)
        for (int xx = 0; xx < 32; ++xx) y += p->data[std::size_t(y0 + yy) * 640 + x0 + xx];
      const std::uint8_t* c = p->data.data() + 640 * 480;
      for (int yy = 0; yy < 16; ++yy)
        for (int xx = 0; xx < 16; ++xx) {
          cb += c[std::size_t(y0 / 2 + yy) * 640 + (x0 / 2 + xx) * 2];
          cr += c[std::size_t(y0 / 2 + yy) * 640 + (x0 / 2 + xx) * 2 + 1];
        }
      const Ycc want = bt709(bars[i][0], bars[i][1], bars[i][2]);
      worst = std::max({worst, std::abs(y / 1024 - want.y), std::abs(cb / 256 - want.cb), std::abs(cr / 256 - want.cr)});
      EXPECT_NEAR(y / 1024, want.y, 6);
      EXPECT_NEAR(cb / 256, want.cb, 6);
      EXPECT_NEAR(cr / 256, want.cr, 6);
    }
  }
  EXPECT_EQ(dec.errors, 0);
  EXPECT_EQ(pictures, recs.size());
  RecordProperty("frames", static_cast<int>(recs.size()));
  RecordProperty("worst_bar_distance_x100", static_cast<int>(worst * 100));
  handle->cmd_tx.send(net::cmd::Disconnect{});
  handle.reset();
}

}  // namespace
