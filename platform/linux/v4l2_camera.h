#pragma once
// The V4L2 camera backend: raw ioctls of <linux/videodev2.h> through a
// syscall table, so the whole negotiation and buffer ring run against a
// fake kernel in tests (this machine's kernel has no video class).
//
// Thread contract: one camera, one thread; the table's functions must be
// callable from that thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "camera.h"

struct pollfd;

namespace platform {

struct V4l2Io {
  std::function<int(const char* path, int flags)> open;
  std::function<int(int fd)> close;
  std::function<int(int fd, unsigned long request, void* arg)> ioctl;  // -1 and errno on failure
  std::function<void*(std::size_t length, int prot, int flags, int fd, long offset)> mmap;  // MAP_FAILED on failure
  std::function<int(void* addr, std::size_t length)> munmap;
  std::function<int(pollfd* fds, unsigned long n, int timeout_ms)> poll;
};

// The C library's calls.
V4l2Io libc_v4l2_io();

// Device `index` among the /dev/video* nodes that capture (V4L2_CAP_VIDEO_CAPTURE
// with streaming), opened and negotiated; a Russian error text otherwise.
tl::expected<std::unique_ptr<Camera>, std::string> open_v4l2_camera(const V4l2Io& io, std::uint32_t index,
                                                                     const CameraRequest& request);

// The number of mmap buffers in the ring.
inline constexpr unsigned kV4l2Buffers = 4;

}  // namespace platform
