// The camera threads on the real V4L2 backend over the fake kernel: a
// device error ends the broadcast with its log line, and a stop while the
// device never delivers returns within a read slice (the kernel sees only
// poll timeouts of at most 200 ms; a watchdog fails instead of hanging).

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>

#include "fake/fake_video_codec.h"
#include "fake_v4l2_kernel.h"
#include "video/camera_worker.h"
#include "eventually.h"

namespace {

using namespace std::chrono_literals;

// The callbacks in deps capture this, so the rig must stay where it was built and outlive the
// worker; the tests declare the handle after the rig, so it is destroyed first.
struct KernelRig {
  fakev4l2::Kernel kernel;
  std::shared_ptr<video::VideoSendState> state = video::new_send_state();
  std::mutex m;
  std::vector<std::string> log;
  video::CameraDeps deps;
  runtime::Sender<net::EncodedVideoFrame> tx;
  runtime::Receiver<net::EncodedVideoFrame> rx;
  KernelRig() {
    fakev4l2::Node n;
    n.caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    n.formats = {V4L2_PIX_FMT_YUYV};
    n.sizes = {{640, 480}};
    kernel.nodes["/dev/video0"] = n;
    kernel.block_poll(true);
    auto [t, r] = runtime::make_unbounded_channel<net::EncodedVideoFrame>();
    tx = std::move(t);
    rx = std::move(r);
    deps.open = [this](std::uint32_t i, const platform::CameraRequest& req) { return platform::open_v4l2_camera(kernel.io(), i, req); };
    // The worker logs from its own threads while the test may be reading, so writes here and the
    // copy made in lines() take the same mutex.
    deps.log = [this](std::string_view l) {
      std::lock_guard g(m);
      log.emplace_back(l);
    };
    deps.encoder_factory = [](const std::string&, const platform::EncoderConfig& cfg)
        -> tl::expected<std::unique_ptr<platform::VideoEncoder>, platform::CodecError> {
      return std::make_unique<platform::fake::FakeVideoEncoder>(cfg);
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard g(m);
    return log;
  }
};

using tal_test::eventually;  // tests/support/eventually.h

TEST(CameraOnKernel, DeviceErrorEndsTheBroadcast) {
  for (int err : {EIO, ENODEV}) {
    SCOPED_TRACE(err);
    KernelRig rig;
    auto h = video::spawn_camera_worker(rig.tx, rig.state, rig.deps);
    // YUYV takes two bytes per pixel, so a 640x480 frame is 614400 bytes.
    const std::vector<std::uint8_t> frame(640 * 480 * 2, 0x80);
    // The worker starts asynchronously, so delivery is retried until the kernel accepts the frame.
    // The encoded frame awaited next shows that the whole path worked before the device is broken.
    ASSERT_TRUE(eventually([&] { return rig.kernel.deliver(frame); }, 3s, 5ms));
    ASSERT_TRUE(eventually([&] { return rig.rx.try_recv().value.has_value(); }, 3s, 5ms));
    rig.kernel.break_device(err);
    ASSERT_TRUE(eventually([&] { return !h.running(); }, 3s, 5ms));
    h.stop();
    const auto l = rig.lines();
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l.back(), std::string("[camera] кадр не получен: кадр камеры (DQBUF): ") + std::strerror(err));
    EXPECT_EQ(rig.kernel.open_fds(), 0u);
    EXPECT_EQ(rig.kernel.mapped(), 0u);
  }
}

TEST(CameraOnKernel, StopWhileTheDeviceNeverDelivers) {
  std::promise<void> done;
  std::thread dog([f = done.get_future()] {
    if (f.wait_for(5s) == std::future_status::timeout) {
      std::fprintf(stderr, "watchdog: the camera worker did not stop\n");
      std::abort();
    }
  });
  KernelRig rig;
  auto h = video::spawn_camera_worker(rig.tx, rig.state, rig.deps);
  // Three recorded polls show that the worker is already in its wait loop, so the time measured
  // below is that of leaving a wait and not of starting up.
  ASSERT_TRUE(eventually([&] { return rig.kernel.poll_timeouts().size() >= 3; }, 3s, 5ms));
  const auto t0 = std::chrono::steady_clock::now();
  h.stop();
  const auto took = std::chrono::steady_clock::now() - t0;
  // The promise must be set before the join; otherwise the watchdog would wait out its five
  // seconds and abort the process.
  done.set_value();
  dog.join();
  // The bound is three times the 200 ms poll limit checked on the next line.
  EXPECT_LT(took, 600ms);
  for (int t : rig.kernel.poll_timeouts()) EXPECT_LE(t, 200);
  EXPECT_EQ(rig.kernel.streamoffs(), 1u);
  EXPECT_EQ(rig.kernel.open_fds(), 0u);
}

}  // namespace
