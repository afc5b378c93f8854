/*
 * Answers the open, ioctl, mmap and poll calls of a V4L2 capture client from plain memory, with no
 * device behind them. The client opens a node, sets a format, requests and maps buffers, queues
 * them and starts streaming; the test then calls deliver, which fills a queued buffer and wakes
 * poll, and DQBUF hands that buffer back. Every entry point takes m_, since the client and the
 * test may run on different threads. fill_order_ holds bare buffer indexes without a descriptor,
 * so the bookkeeping suits one streaming descriptor at a time.
 */
#include "fake_v4l2_kernel.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace fakev4l2 {

namespace {
constexpr long kPage = 1 << 20;  // buffer i lives at offset i × kPage

// Bytes per pixel of the first plane. The default of 1 fits NV12, whose chroma rows S_FMT adds
// separately.
std::uint32_t bpp(std::uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV: return 2;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24: return 3;
    default: return 1;
  }
}
}  // namespace

// The lambdas capture this, so the Kernel must outlive every copy of the table.
platform::V4l2Io Kernel::io() {
  platform::V4l2Io io;
  io.open = [this](const char* p, int) { return do_open(p); };
  io.close = [this](int fd) { return do_close(fd); };
  io.ioctl = [this](int fd, unsigned long r, void* a) { return do_ioctl(fd, r, a); };
  io.mmap = [this](std::size_t len, int, int, int fd, long off) { return do_mmap(len, fd, off); };
  io.munmap = [this](void* p, std::size_t len) { return do_munmap(p, len); };
  io.poll = [this](pollfd* f, unsigned long n, int t) { return do_poll(f, n, t); };
  return io;
}

int Kernel::do_open(const char* path) {
  std::lock_guard l(m_);
  if (!nodes.count(path)) {
    errno = ENOENT;
    return -1;
  }
  const int fd = next_fd_++;
  fds_[fd].path = path;
  return fd;
}

int Kernel::do_close(int fd) {
  std::lock_guard l(m_);
  if (!fds_.erase(fd)) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

int Kernel::do_ioctl(int fd, unsigned long req, void* arg) {
  std::lock_guard l(m_);
  auto it = fds_.find(fd);
  if (it == fds_.end()) {
    errno = EBADF;
    return -1;
  }
  Fd& f = it->second;
  // Looked up again on each ioctl, so a test must keep the node in place while a descriptor is
  // open on it; at() throws otherwise.
  const Node& node = nodes.at(f.path);
  auto fail = [](int e) {
    errno = e;
    return -1;
  };
  switch (req) {
    case VIDIOC_QUERYCAP: {
      auto* c = static_cast<v4l2_capability*>(arg);
      std::memset(c, 0, sizeof *c);
      std::strcpy(reinterpret_cast<char*>(c->driver), "fakev4l2");
      // V4L2_CAP_DEVICE_CAPS tells the client that device_caps is valid.
      c->capabilities = node.caps | V4L2_CAP_DEVICE_CAPS;
      c->device_caps = node.caps;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* d = static_cast<v4l2_fmtdesc*>(arg);
      if (d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d->index >= node.formats.size()) return fail(EINVAL);
      d->pixelformat = node.formats[d->index];
      return 0;
    }
    case VIDIOC_S_FMT: {
      auto* fm = static_cast<v4l2_format*>(arg);
      if (f.streaming || !f.buffers.empty()) return fail(EBUSY);
      auto& p = fm->fmt.pix;
      // An unlisted format is replaced by the node's first one instead of failing, so the client
      // must read back what it got.
      if (std::find(node.formats.begin(), node.formats.end(), p.pixelformat) == node.formats.end()) p.pixelformat = node.formats.at(0);
      // The nearest size of the table, as drivers round.
      std::vector<std::pair<std::uint32_t, std::uint32_t>> table = node.sizes;
      if (table.empty()) table.emplace_back(640, 480);
      auto best = table.front();
      // Sum of the width and height differences, in signed 64 bits so that a smaller table entry
      // doesn't wrap. For a request of 700×500, 640×480 scores 80 and 1280×720 scores 800. On a
      // tie the earlier entry stays.
      auto dist = [&](std::pair<std::uint32_t, std::uint32_t> s) {
        return std::llabs(std::int64_t(s.first) - p.width) + std::llabs(std::int64_t(s.second) - p.height);
      };
      for (auto s : table)
        if (dist(s) < dist(best)) best = s;
      p.width = best.first;
      p.height = best.second;
      // With no extra stride, 640×480 YUYV gives 1280 bytes per line and 614400 in total; NV12
      // gives 640 per line over 720 rows, 460800. MJPEG has no fixed line length, so it reports 0
      // and reserves two bytes per pixel.
      p.bytesperline = p.pixelformat == V4L2_PIX_FMT_MJPEG ? 0 : p.width * bpp(p.pixelformat) + node.extra_stride;
      const std::uint32_t rows = p.pixelformat == V4L2_PIX_FMT_NV12 ? p.height * 3 / 2 : p.height;
      p.sizeimage = p.pixelformat == V4L2_PIX_FMT_MJPEG ? p.width * p.height * 2 : p.bytesperline * rows;
      f.width = p.width;
      f.height = p.height;
      f.fourcc = p.pixelformat;
      f.bytesperline = p.bytesperline;
      f.sizeimage = p.sizeimage;
      set_fourcc_ = p.pixelformat;
      // Recorded here and not in do_open, so a node that is only probed doesn't count.
      opened_path_ = f.path;
      return 0;
    }
    case VIDIOC_S_PARM: {
      auto* s = static_cast<v4l2_streamparm*>(arg);
      auto& tpf = s->parm.capture.timeperframe;
      // With max_fps 30, a request for 1/60 becomes 1/30 while 1/15 is kept.
      if (tpf.numerator == 0 || tpf.denominator / tpf.numerator > node.max_fps) tpf = {1, node.max_fps};
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(arg);
      if (r->memory != V4L2_MEMORY_MMAP || f.streaming) return fail(EINVAL);
      // At most 8 buffers are granted. A count of 0 drops them all, which lets S_FMT succeed
      // again; any call replaces the storage, so earlier mappings become invalid.
      f.buffers.assign(std::min<std::uint32_t>(r->count, 8), Buffer{});
      for (auto& b : f.buffers) b.mem.assign(f.sizeimage, 0);
      r->count = static_cast<std::uint32_t>(f.buffers.size());
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= f.buffers.size()) return fail(EINVAL);
      b->length = f.sizeimage;
      // The offset is a token that do_mmap divides back into an index: buffer 2 gets 2097152.
      b->m.offset = static_cast<std::uint32_t>(b->index * kPage);
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= f.buffers.size() || f.buffers[b->index].queued) return fail(EINVAL);
      f.buffers[b->index].queued = true;
      f.buffers[b->index].filled = false;
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      // Checked before the streaming state, so an injected error wins even over a frame that is
      // ready.
      if (fail_) {
        const int e = *fail_;
        return fail(e);
      }
      if (!f.streaming) return fail(EINVAL);
      for (int idx : fill_order_) {
        auto& buf = f.buffers[idx];
        if (buf.queued && buf.filled) {
          // Erasing invalidates the loop's iterators, which is harmless only because this branch
          // returns.
          fill_order_.erase(std::find(fill_order_.begin(), fill_order_.end(), idx));
          buf.queued = false;
          b->index = static_cast<std::uint32_t>(idx);
          b->bytesused = buf.used;
          b->sequence = buf.sequence;
          b->flags = V4L2_BUF_FLAG_DONE;
          return 0;
        }
      }
      return fail(EAGAIN);
    }
    case VIDIOC_STREAMON:
      if (f.buffers.empty()) return fail(EINVAL);
      f.streaming = true;
      ++streamons_;
      return 0;
    case VIDIOC_STREAMOFF:
      f.streaming = false;
      ++streamoffs_;
      for (auto& b : f.buffers) b.queued = b.filled = false;  // the driver hands every buffer back
      // Without this, poll would still report frames from before the stop.
      fill_order_.clear();
      return 0;
  }
  return fail(ENOTTY);
}

void* Kernel::do_mmap(std::size_t len, int fd, long offset) {
  std::lock_guard l(m_);
  auto it = fds_.find(fd);
  if (it == fds_.end() || offset % kPage != 0) return MAP_FAILED;
  const auto idx = static_cast<std::size_t>(offset / kPage);
  if (idx >= it->second.buffers.size() || len != it->second.buffers[idx].mem.size()) return MAP_FAILED;
  ++mapped_;
  // The Buffer keeps ownership; the pointer holds until REQBUFS or close discards the buffer.
  return it->second.buffers[idx].mem.data();
}

// Only the count changes, as the memory belongs to the Buffer.
int Kernel::do_munmap(void*, std::size_t) {
  std::lock_guard l(m_);
  --mapped_;
  return 0;
}

int Kernel::do_poll(void* p, unsigned long, int timeout) {
  auto* fds = static_cast<pollfd*>(p);
  std::unique_lock l(m_);
  poll_timeouts_.push_back(timeout);
  fds->revents = 0;
  auto ready = [&] { return fail_.has_value() || !fill_order_.empty(); };
  // The wait releases m_, which lets deliver or break_device get in and make the predicate true.
  if (block_ && !ready()) filled_.wait_for(l, std::chrono::milliseconds(timeout), ready);
  if (fail_) {
    fds->revents = POLLERR;
    return 1;
  }
  if (!fill_order_.empty()) {
    fds->revents = POLLIN;
    return 1;
  }
  return 0;
}

// Picks the lowest free index, not the one queued first.
bool Kernel::deliver(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard l(m_);
  for (auto& [fd, f] : fds_) {
    if (!f.streaming) continue;
    for (std::size_t i = 0; i < f.buffers.size(); ++i) {
      auto& b = f.buffers[i];
      if (b.queued && !b.filled) {
        // A frame longer than the buffer is cut to fit; a shorter one leaves old bytes after
        // b.used.
        const std::size_t n = std::min(bytes.size(), b.mem.size());
        std::copy_n(bytes.begin(), n, b.mem.begin());
        b.used = static_cast<std::uint32_t>(n);
        b.filled = true;
        // Advances only for accepted frames, so a refused delivery leaves no gap in the sequence.
        b.sequence = sequence_++;
        fill_order_.push_back(static_cast<int>(i));
        filled_.notify_all();
        return true;
      }
    }
  }
  return false;
}

void Kernel::break_device(int err) {
  std::lock_guard l(m_);
  fail_ = err;
  // Wakes a blocked poll at once so that it returns POLLERR without sitting out its timeout.
  filled_.notify_all();
}
void Kernel::block_poll(bool on) {
  std::lock_guard l(m_);
  block_ = on;
}
std::uint32_t Kernel::open_fds() const {
  std::lock_guard l(m_);
  return static_cast<std::uint32_t>(fds_.size());
}
std::uint32_t Kernel::mapped() const {
  std::lock_guard l(m_);
  return mapped_;
}
// Includes filled buffers not yet dequeued, since queued is cleared by DQBUF or STREAMOFF and not
// by deliver.
std::uint32_t Kernel::queued() const {
  std::lock_guard l(m_);
  std::uint32_t n = 0;
  for (auto& [fd, f] : fds_)
    for (auto& b : f.buffers) n += b.queued;
  return n;
}
std::uint32_t Kernel::streamons() const {
  std::lock_guard l(m_);
  return streamons_;
}
std::uint32_t Kernel::streamoffs() const {
  std::lock_guard l(m_);
  return streamoffs_;
}
std::vector<int> Kernel::poll_timeouts() const {
  std::lock_guard l(m_);
  return poll_timeouts_;
}
std::string Kernel::opened_path() const {
  std::lock_guard l(m_);
  return opened_path_;
}
// Empty until the first successful S_FMT; holds the format actually granted, and survives close.
std::optional<std::uint32_t> Kernel::set_fourcc() const {
  std::lock_guard l(m_);
  return set_fourcc_;
}

}  // namespace fakev4l2
