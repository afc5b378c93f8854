#pragma once
// A user-space stand-in for the kernel's V4L2 side, behind the backend's
// V4l2Io table: nodes with capabilities, offered formats and a size table
// that S_FMT rounds to, S_PARM, an mmap buffer ring with QBUF/DQBUF
// (EAGAIN when nothing is filled), STREAMON/OFF, and poll. Frames arrive
// when the test delivers them; errors (EIO, ENODEV) and a device that
// never delivers are injected. It covers our ioctls and ring, not a driver.
//
// Thread contract: one mutex around everything; poll waits (for real time,
// until a frame is delivered or its timeout) only when told to
// (block_poll), otherwise it answers at once.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "linux/v4l2_camera.h"

namespace fakev4l2 {

struct Node {
  std::uint32_t caps = 0;               // V4L2_CAP_* (device caps)
  std::vector<std::uint32_t> formats;   // fourccs ENUM_FMT lists
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;  // S_FMT rounds to the nearest; empty: 640×480
  std::uint32_t max_fps = 30;
  std::uint32_t extra_stride = 0;       // bytesperline beyond the tight row
};

class Kernel {
 public:
  // Nodes by path ("/dev/video0").
  std::map<std::string, Node> nodes;

  platform::V4l2Io io();

  // Fills the first queued buffer with `bytes` (bytesused = their size).
  // False when no buffer is queued (the driver would drop the frame).
  bool deliver(const std::vector<std::uint8_t>& bytes);
  // From now on poll reports POLLERR and DQBUF fails with this errno.
  void break_device(int err);
  // poll waits up to its timeout for a delivery (a real device's pace;
  // with nothing delivered, a stalled device).
  void block_poll(bool on);

  // Observations.
  std::uint32_t open_fds() const;
  std::uint32_t mapped() const;
  std::uint32_t queued() const;   // buffers owned by the "driver"
  std::uint32_t streamons() const;
  std::uint32_t streamoffs() const;
  std::vector<int> poll_timeouts() const;
  std::string opened_path() const;
  std::optional<std::uint32_t> set_fourcc() const;

 private:
  struct Buffer {
    std::vector<std::uint8_t> mem;
    bool queued = false;
    bool filled = false;
    std::uint32_t used = 0;
    std::uint32_t sequence = 0;
  };
  struct Fd {
    std::string path;
    std::uint32_t width = 0, height = 0, fourcc = 0, bytesperline = 0, sizeimage = 0;
    std::vector<Buffer> buffers;
    bool streaming = false;
  };
  int do_open(const char* path);
  int do_close(int fd);
  int do_ioctl(int fd, unsigned long req, void* arg);
  void* do_mmap(std::size_t len, int fd, long offset);
  int do_munmap(void* p, std::size_t len);
  int do_poll(void* fds, unsigned long n, int timeout);

  mutable std::mutex m_;
  std::condition_variable filled_;
  std::map<int, Fd> fds_;
  int next_fd_ = 100;
  std::uint32_t mapped_ = 0, streamons_ = 0, streamoffs_ = 0, sequence_ = 0;
  std::optional<int> fail_;
  bool block_ = false;
  std::vector<int> poll_timeouts_;
  std::string opened_path_;
  std::optional<std::uint32_t> set_fourcc_;
  std::vector<int> fill_order_;  // buffer indexes in the order they were filled
};

}  // namespace fakev4l2
