// The V4L2 backend over the fake kernel: which node and format are chosen,
// the driver's rounded size and frame rate, the mmap ring over a thousand
// frames, stalled and failing devices, tight copies of padded rows, MJPEG
// decoded from the ring. (No real device here: the kernel has no video class.)

#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "fake_v4l2_kernel.h"

namespace {

using namespace std::chrono_literals;
using platform::CameraFormat;

// Every test builds a fake kernel, registers nodes under /dev/video paths and opens a camera
// through k.io(). It then checks both ends: what the camera returns, and what the kernel counted
// in open descriptors, mappings and queued buffers. Tests that read frames call start() before
// they deliver data or break the device. The kernel is declared before the camera and so outlives
// it, because closing the camera still unmaps and closes through that kernel.
constexpr std::uint32_t kCapture = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;

// A streaming capture node. A test that needs other sizes, a frame rate limit or padded rows
// changes the returned copy before registering it.
fakev4l2::Node camera(std::vector<std::uint32_t> formats) {
  fakev4l2::Node n;
  n.caps = kCapture;
  n.formats = std::move(formats);
  n.sizes = {{640, 480}, {1280, 720}, {1920, 1080}};
  return n;
}

platform::CameraRequest request(std::uint32_t w, std::uint32_t h) {
  platform::CameraRequest r;
  r.width = w;
  r.height = h;
  return r;
}

TEST(V4l2Camera, FormatChoice) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> offered;
    std::optional<CameraFormat> chosen;
  };
  // Where several formats are offered, the expected one is never listed first, so taking the
  // driver's first format would fail. Together the rows pin one order: MJPEG, YUYV, NV12, GREY,
  // RGB24, BGR24.
  const Case cases[] = {
      {"MJPEG when offered", {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}, CameraFormat::Mjpeg},
      {"YUYV otherwise", {V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_GREY}, CameraFormat::Yuyv},
      {"NV12 before GREY", {V4L2_PIX_FMT_GREY, V4L2_PIX_FMT_NV12}, CameraFormat::Nv12},
      {"GREY before RGB", {V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_GREY}, CameraFormat::Gray},
      {"RGB before BGR", {V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_RGB24}, CameraFormat::RawRgb},
      {"BGR alone", {V4L2_PIX_FMT_BGR24}, CameraFormat::RawBgr},
      {"nothing we decode", {V4L2_PIX_FMT_H264}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakev4l2::Kernel k;
    k.nodes["/dev/video0"] = camera(c.offered);
    auto cam = platform::open_v4l2_camera(k.io(), 0, request(1280, 720));
    if (!c.chosen) {
      ASSERT_FALSE(cam);
      EXPECT_EQ(cam.error(), "камера не отдаёт ни одного знакомого формата");
      // A refused camera must not leave its descriptor open.
      EXPECT_EQ(k.open_fds(), 0u);
      continue;
    }
    ASSERT_TRUE(cam) << cam.error();
    EXPECT_EQ((*cam)->mode().format, *c.chosen);
  }
}

TEST(V4l2Camera, DriverRoundsTheSizeAndFrameRate) {
  fakev4l2::Kernel k;
  auto node = camera({V4L2_PIX_FMT_MJPEG});
  // The default list holds 1280x720 and would grant the request as it is. Without that size the
  // height has to come back as 960, so callers must size their pictures from mode(), not from the
  // request.
  node.sizes = {{640, 480}, {1280, 960}};
  node.max_fps = 15;
  k.nodes["/dev/video0"] = node;
  auto cam = platform::open_v4l2_camera(k.io(), 0, request(1280, 720));
  ASSERT_TRUE(cam) << cam.error();
  EXPECT_EQ((*cam)->mode().width, 1280u);
  EXPECT_EQ((*cam)->mode().height, 960u);
  EXPECT_EQ((*cam)->mode().fps, 15u);
  // The whole ring is mapped by open, before start().
  EXPECT_EQ(k.mapped(), platform::kV4l2Buffers);
  // Destroys the camera while the kernel is still there to count what was released.
  cam->reset();
  EXPECT_EQ(k.mapped(), 0u);
  EXPECT_EQ(k.open_fds(), 0u);
}

TEST(V4l2Camera, DeviceZeroIsTheFirstNodeThatCaptures) {
  fakev4l2::Kernel k;
  fakev4l2::Node meta;
  // The node streams and offers MJPEG, so only the missing capture capability can rule it out.
  meta.caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
  meta.formats = {V4L2_PIX_FMT_MJPEG};
  k.nodes["/dev/video0"] = meta;
  k.nodes["/dev/video1"] = camera({V4L2_PIX_FMT_YUYV});
  k.nodes["/dev/video3"] = camera({V4L2_PIX_FMT_MJPEG});
  auto cam = platform::open_v4l2_camera(k.io(), 0, request(640, 480));
  ASSERT_TRUE(cam) << cam.error();
  // The index counts capturing nodes, not path numbers. The first one wins even though /dev/video3
  // offers the preferred MJPEG.
  EXPECT_EQ(k.opened_path(), "/dev/video1");
  EXPECT_EQ(k.open_fds(), 1u);  // the metadata node was closed again

  fakev4l2::Kernel none;
  none.nodes["/dev/video0"] = meta;
  auto missing = platform::open_v4l2_camera(none.io(), 0, request(640, 480));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "камера не найдена");
  EXPECT_EQ(none.open_fds(), 0u);
}

TEST(V4l2Camera, ThousandFramesThroughTheRing) {
  fakev4l2::Kernel k;
  k.nodes["/dev/video0"] = camera({V4L2_PIX_FMT_YUYV});
  auto cam = platform::open_v4l2_camera(k.io(), 0, request(640, 480));
  ASSERT_TRUE(cam) << cam.error();
  ASSERT_TRUE((*cam)->start());
  EXPECT_EQ(k.queued(), platform::kV4l2Buffers);
  std::vector<std::uint8_t> frame(640 * 480 * 2);
  for (std::uint32_t n = 0; n < 1000; ++n) {
    // Two frames pile up now and then: both come out, in order.
    const int burst = n % 7 == 0 ? 2 : 1;
    for (int b = 0; b < burst; ++b) {
      // Byte 0 is the round modulo 256 (round 300 is marked 44) and byte 1 the place in the burst,
      // so a stale or swapped frame shows.
      frame[0] = static_cast<std::uint8_t>(n), frame[1] = static_cast<std::uint8_t>(b);
      ASSERT_TRUE(k.deliver(frame)) << "no queued buffer at frame " << n;
    }
    for (int b = 0; b < burst; ++b) {
      auto f = (*cam)->read_frame(200ms);
      // The outer value is empty on a device error, the inner one on a timeout.
      ASSERT_TRUE(f) << f.error();
      ASSERT_TRUE(*f) << "frame " << n;
      EXPECT_EQ((*f)->data.size(), frame.size());
      ASSERT_EQ((*f)->data[0], static_cast<std::uint8_t>(n));
      ASSERT_EQ((*f)->data[1], static_cast<std::uint8_t>(b));
    }
    // Checked each round, so a buffer that is not requeued is caught at once, not when the ring
    // runs dry.
    ASSERT_EQ(k.queued(), platform::kV4l2Buffers) << "a buffer was lost at frame " << n;
  }
  (*cam)->stop();
  EXPECT_EQ(k.streamoffs(), 1u);
}

TEST(V4l2Camera, StalledDeviceTimesOutInSlices) {
  fakev4l2::Kernel k;
  k.nodes["/dev/video0"] = camera({V4L2_PIX_FMT_MJPEG});
  auto cam = platform::open_v4l2_camera(k.io(), 0, request(640, 480));
  ASSERT_TRUE(cam);
  ASSERT_TRUE((*cam)->start());
  for (int i = 0; i < 3; ++i) {
    auto f = (*cam)->read_frame(200ms);
    ASSERT_TRUE(f);
    EXPECT_FALSE(*f);
  }
  // One poll per read, each given the caller's full timeout.
  EXPECT_EQ(k.poll_timeouts(), (std::vector<int>{200, 200, 200}));
}

TEST(V4l2Camera, DeviceErrorsEndTheStream) {
  struct Case {
    int err;
  };
  for (int err : {EIO, ENODEV}) {
    SCOPED_TRACE(err);
    fakev4l2::Kernel k;
    k.nodes["/dev/video0"] = camera({V4L2_PIX_FMT_YUYV});
    auto cam = platform::open_v4l2_camera(k.io(), 0, request(640, 480));
    ASSERT_TRUE(cam);
    ASSERT_TRUE((*cam)->start());
    // Broken only after start(), so the failure surfaces when a frame is dequeued.
    k.break_device(err);
    auto f = (*cam)->read_frame(200ms);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), std::string("кадр камеры (DQBUF): ") + std::strerror(err));
  }
}

TEST(V4l2Camera, PaddedRowsLeaveTight) {
  fakev4l2::Kernel k;
  auto node = camera({V4L2_PIX_FMT_RGB24});
  node.sizes = {{4, 2}};
  // A row is 4 * 3 = 12 bytes of pixels plus 4 of padding, so the driver's frame is 32 bytes and
  // the tight one 24.
  node.extra_stride = 4;
  k.nodes["/dev/video0"] = node;
  auto cam = platform::open_v4l2_camera(k.io(), 0, request(4, 2));
  ASSERT_TRUE(cam);
  ASSERT_TRUE((*cam)->start());
  std::vector<std::uint8_t> padded;
  for (int y = 0; y < 2; ++y) {
    // Pixel bytes run 0 to 23 across both rows, so each tight byte must equal its own index; a
    // leaked 0xEE would break that.
    for (int i = 0; i < 12; ++i) padded.push_back(static_cast<std::uint8_t>(y * 12 + i));
    for (int i = 0; i < 4; ++i) padded.push_back(0xEE);
  }
  ASSERT_TRUE(k.deliver(padded));
  auto f = (*cam)->read_frame(200ms);
  ASSERT_TRUE(f && *f);
  ASSERT_EQ((*f)->data.size(), 24u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ((*f)->data[i], i);
  // A short frame is dropped, its buffer goes back.
  ASSERT_TRUE(k.deliver({1, 2, 3}));
  auto s = (*cam)->read_frame(200ms);
  ASSERT_TRUE(s);
  // To the caller a dropped frame looks like a timeout, not an error.
  EXPECT_FALSE(*s);
  EXPECT_EQ(k.queued(), platform::kV4l2Buffers);
}

TEST(V4l2Camera, MjpegFromTheRingDecodes) {
  std::ifstream in(std::string(TAL_TEST_SOURCE_DIR) + "/tests/platform/data/bars_640x480_nodht.jpg", std::ios::binary);
  const std::vector<std::uint8_t> jpg{std::istreambuf_iterator<char>(in), {}};
  // An unopened file reads as empty, so a wrong path stops the test here.
  ASSERT_FALSE(jpg.empty());
  fakev4l2::Kernel k;
  k.nodes["/dev/video0"] = camera({V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG});
  auto cam = platform::open_v4l2_camera(k.io(), 0, request(640, 480));
  ASSERT_TRUE(cam);
  ASSERT_TRUE((*cam)->start());
  ASSERT_TRUE(k.deliver(jpg));
  auto f = (*cam)->read_frame(200ms);
  ASSERT_TRUE(f && *f);
  EXPECT_EQ((*f)->data, jpg);  // exactly bytesused
  auto rgb = platform::decode_to_rgb(**f);
  ASSERT_TRUE(rgb);
  // 921600 bytes, three per pixel; the colours themselves are not compared.
  EXPECT_EQ(rgb->size(), 640u * 480 * 3);
}

}  // namespace
