// V4L2 capture: the first /dev/video* nodes that capture, S_FMT in our
// order of preference (MJPEG, YUYV, NV12, GREY, RGB24, BGR24), S_PARM for
// the frame rate, a ring of mmap buffers, and reads that poll with a
// timeout before DQBUF/QBUF, so a device that stops delivering never holds
// the reader longer than the timeout.

#include "linux/v4l2_camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace platform {

namespace {

std::optional<std::uint32_t> fourcc_of(CameraFormat f) {
  switch (f) {
    case CameraFormat::Mjpeg: return V4L2_PIX_FMT_MJPEG;
    case CameraFormat::Yuyv: return V4L2_PIX_FMT_YUYV;
    case CameraFormat::Nv12: return V4L2_PIX_FMT_NV12;
    case CameraFormat::Gray: return V4L2_PIX_FMT_GREY;
    case CameraFormat::RawRgb: return V4L2_PIX_FMT_RGB24;
    case CameraFormat::RawBgr: return V4L2_PIX_FMT_BGR24;
  }
  return std::nullopt;
}

std::optional<CameraFormat> format_of(std::uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: return CameraFormat::Mjpeg;
    case V4L2_PIX_FMT_YUYV: return CameraFormat::Yuyv;
    case V4L2_PIX_FMT_NV12: return CameraFormat::Nv12;
    case V4L2_PIX_FMT_GREY: return CameraFormat::Gray;
    case V4L2_PIX_FMT_RGB24: return CameraFormat::RawRgb;
    case V4L2_PIX_FMT_BGR24: return CameraFormat::RawBgr;
  }
  return std::nullopt;
}

constexpr CameraFormat kPreference[] = {CameraFormat::Mjpeg, CameraFormat::Yuyv,   CameraFormat::Nv12,
                                        CameraFormat::Gray,  CameraFormat::RawRgb, CameraFormat::RawBgr};

std::string sys_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

int xioctl(const V4l2Io& io, int fd, unsigned long req, void* arg) {
  for (;;) {
    const int r = io.ioctl(fd, req, arg);
    if (r == -1 && errno == EINTR) continue;
    return r;
  }
}

class V4l2Camera final : public Camera {
 public:
  V4l2Camera(V4l2Io io, int fd, CameraMode mode, std::uint32_t bytesperline)
      : io_(std::move(io)), fd_(fd), mode_(mode), bytesperline_(bytesperline) {}
  ~V4l2Camera() override {
    stop();
    for (auto& b : buffers_) io_.munmap(b.start, b.length);
    io_.close(fd_);
  }

  tl::expected<void, std::string> map_ring() {
    v4l2_requestbuffers req{};
    req.count = kV4l2Buffers;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (xioctl(io_, fd_, VIDIOC_REQBUFS, &req) < 0) return tl::unexpected(sys_text("буферы камеры (REQBUFS)"));
    if (req.count < 2) return tl::unexpected(std::string("камера дала меньше двух буферов"));
    for (unsigned i = 0; i < req.count; ++i) {
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      if (xioctl(io_, fd_, VIDIOC_QUERYBUF, &b) < 0) return tl::unexpected(sys_text("буфер камеры (QUERYBUF)"));
      void* p = io_.mmap(b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<long>(b.m.offset));
      if (p == MAP_FAILED) return tl::unexpected(sys_text("буфер камеры (mmap)"));
      buffers_.push_back({p, b.length});
    }
    return {};
  }

  CameraMode mode() const override { return mode_; }

  tl::expected<void, std::string> start() override {
    if (streaming_) return {};
    for (unsigned i = 0; i < buffers_.size(); ++i) {
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      if (xioctl(io_, fd_, VIDIOC_QBUF, &b) < 0) return tl::unexpected(sys_text("буфер камеры (QBUF)"));
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(io_, fd_, VIDIOC_STREAMON, &type) < 0) return tl::unexpected(sys_text("поток камеры (STREAMON)"));
    streaming_ = true;
    return {};
  }

  tl::expected<std::optional<CameraFrame>, std::string> read_frame(std::chrono::milliseconds timeout) override {
    if (!streaming_) return tl::unexpected(std::string("поток камеры не запущен"));
    pollfd p{fd_, POLLIN, 0};
    const int r = io_.poll(&p, 1, static_cast<int>(timeout.count()));
    if (r < 0) {
      if (errno == EINTR) return std::optional<CameraFrame>{};
      return tl::unexpected(sys_text("ожидание кадра (poll)"));
    }
    if (r == 0) return std::optional<CameraFrame>{};
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
      // The reason is in the next DQBUF's errno; without one say it plainly.
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      if (xioctl(io_, fd_, VIDIOC_DQBUF, &b) < 0 && errno != EAGAIN) return tl::unexpected(sys_text("кадр камеры (DQBUF)"));
      if (!(p.revents & POLLIN)) return tl::unexpected(std::string("камера сообщила об ошибке"));
      return requeue_and_copy(b);
    }
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (xioctl(io_, fd_, VIDIOC_DQBUF, &b) < 0) {
      if (errno == EAGAIN) return std::optional<CameraFrame>{};
      return tl::unexpected(sys_text("кадр камеры (DQBUF)"));
    }
    return requeue_and_copy(b);
  }

  void stop() override {
    if (!streaming_) return;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    xioctl(io_, fd_, VIDIOC_STREAMOFF, &type);
    streaming_ = false;
  }

 private:
  struct Mapped {
    void* start;
    std::size_t length;
  };

  tl::expected<std::optional<CameraFrame>, std::string> requeue_and_copy(v4l2_buffer& b) {
    if (b.index >= buffers_.size()) return tl::unexpected(std::string("камера вернула чужой буфер"));
    const std::size_t used = std::min<std::size_t>(b.bytesused, buffers_[b.index].length);
    CameraFrame f{mode_.width, mode_.height, mode_.format, {}};
    const auto* src = static_cast<const std::uint8_t*>(buffers_[b.index].start);
    const bool corrupt = (b.flags & V4L2_BUF_FLAG_ERROR) != 0;
    if (!corrupt) copy_tight(src, used, f.data);
    if (xioctl(io_, fd_, VIDIOC_QBUF, &b) < 0) return tl::unexpected(sys_text("буфер камеры (QBUF)"));
    if (corrupt || f.data.empty()) return std::optional<CameraFrame>{};  // the driver says the data is bad
    return std::optional<CameraFrame>{std::move(f)};
  }

  // Raw formats come with the driver's row stride; frames leave tight.
  void copy_tight(const std::uint8_t* src, std::size_t used, std::vector<std::uint8_t>& out) const {
    if (mode_.format == CameraFormat::Mjpeg) {
      out.assign(src, src + used);
      return;
    }
    const std::size_t bpp = mode_.format == CameraFormat::Yuyv ? 2 : (mode_.format == CameraFormat::Nv12 || mode_.format == CameraFormat::Gray) ? 1 : 3;
    const std::size_t row = std::size_t(mode_.width) * bpp;
    const std::size_t stride = std::max<std::size_t>(bytesperline_, row);
    const std::size_t rows = mode_.format == CameraFormat::Nv12 ? std::size_t(mode_.height) * 3 / 2 : mode_.height;
    if (used < stride * (rows - 1) + row) return;  // short frame: dropped
    out.resize(row * rows);
    for (std::size_t y = 0; y < rows; ++y) std::memcpy(out.data() + y * row, src + y * stride, row);
  }

  V4l2Io io_;
  int fd_;
  CameraMode mode_;
  std::uint32_t bytesperline_;
  std::vector<Mapped> buffers_;
  bool streaming_ = false;
};

bool captures(const V4l2Io& io, int fd) {
  v4l2_capability cap{};
  if (xioctl(io, fd, VIDIOC_QUERYCAP, &cap) < 0) return false;
  const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

}  // namespace

V4l2Io libc_v4l2_io() {
  V4l2Io io;
  io.open = [](const char* path, int flags) { return ::open(path, flags); };
  io.close = [](int fd) { return ::close(fd); };
  io.ioctl = [](int fd, unsigned long req, void* arg) { return ::ioctl(fd, req, arg); };
  io.mmap = [](std::size_t len, int prot, int flags, int fd, long off) { return ::mmap(nullptr, len, prot, flags, fd, off); };
  io.munmap = [](void* p, std::size_t len) { return ::munmap(p, len); };
  io.poll = [](pollfd* fds, unsigned long n, int t) { return ::poll(fds, n, t); };
  return io;
}

tl::expected<std::unique_ptr<Camera>, std::string> open_v4l2_camera(const V4l2Io& io, std::uint32_t index,
                                                                     const CameraRequest& request) {
  int fd = -1;
  std::uint32_t seen = 0;
  for (int n = 0; n < 64 && fd < 0; ++n) {
    const std::string path = "/dev/video" + std::to_string(n);
    const int f = io.open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (f < 0) continue;
    if (captures(io, f) && seen++ == index) {
      fd = f;
      break;
    }
    io.close(f);
  }
  if (fd < 0) return tl::unexpected(std::string("камера не найдена"));
  auto fail = [&](std::string text) -> tl::expected<std::unique_ptr<Camera>, std::string> {
    io.close(fd);
    return tl::unexpected(std::move(text));
  };
  // The formats the device offers, then ours in order: the preferred one
  // first, then the others the caller can decode.
  std::vector<std::uint32_t> offered;
  for (std::uint32_t i = 0; i < 64; ++i) {
    v4l2_fmtdesc d{};
    d.index = i;
    d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(io, fd, VIDIOC_ENUM_FMT, &d) < 0) break;
    offered.push_back(d.pixelformat);
  }
  std::vector<CameraFormat> order{request.preferred};
  for (CameraFormat f : kPreference)
    if (f != request.preferred) order.push_back(f);
  std::optional<CameraFormat> chosen;
  for (CameraFormat f : order) {
    if (std::find(request.accepted.begin(), request.accepted.end(), f) == request.accepted.end()) continue;
    const auto cc = fourcc_of(f);
    if (std::find(offered.begin(), offered.end(), *cc) != offered.end()) {
      chosen = f;
      break;
    }
  }
  if (!chosen) return fail("камера не отдаёт ни одного знакомого формата");
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.width = request.width;
  fmt.fmt.pix.height = request.height;
  fmt.fmt.pix.pixelformat = *fourcc_of(*chosen);
  fmt.fmt.pix.field = V4L2_FIELD_ANY;
  if (xioctl(io, fd, VIDIOC_S_FMT, &fmt) < 0) return fail(sys_text("формат камеры (S_FMT)"));
  const auto got = format_of(fmt.fmt.pix.pixelformat);
  if (!got || std::find(request.accepted.begin(), request.accepted.end(), *got) == request.accepted.end())
    return fail("камера навязала незнакомый формат");
  if (fmt.fmt.pix.width == 0 || fmt.fmt.pix.height == 0 || fmt.fmt.pix.width > 8192 || fmt.fmt.pix.height > 8192)
    return fail("камера назвала невозможный размер");
  CameraMode mode{fmt.fmt.pix.width, fmt.fmt.pix.height, request.fps, *got};
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  parm.parm.capture.timeperframe.numerator = 1;
  parm.parm.capture.timeperframe.denominator = request.fps;
  if (xioctl(io, fd, VIDIOC_S_PARM, &parm) == 0 && parm.parm.capture.timeperframe.numerator != 0)
    mode.fps = parm.parm.capture.timeperframe.denominator / parm.parm.capture.timeperframe.numerator;
  auto cam = std::make_unique<V4l2Camera>(io, fd, mode, fmt.fmt.pix.bytesperline);  // owns fd from here
  if (auto m = cam->map_ring(); !m) return tl::unexpected(m.error());
  return std::unique_ptr<Camera>(std::move(cam));
}

tl::expected<std::unique_ptr<Camera>, std::string> open_camera(std::uint32_t index, const CameraRequest& request) {
  static const V4l2Io io = libc_v4l2_io();
  return open_v4l2_camera(io, index, request);
}

}  // namespace platform
