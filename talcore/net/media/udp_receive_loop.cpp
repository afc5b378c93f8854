#include "net/media/udp_receive_loop.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "net/base/runtime_names.h"
#include "runtime/select.h"

namespace net {

namespace {

// An I/O object (the socket, the intake's event descriptor) as a select
// source. It is "ready" from the moment the reactor reports it readable
// until the task has taken what there was; then the task arms one more
// readiness wait. Reads stay with the task itself, so nothing is taken by a
// branch that loses the select.
class Readable final : public SelectSource, public std::enable_shared_from_this<Readable> {
 public:
  explicit Readable(std::atomic<std::uint64_t>* wakes = nullptr) : wakes_(wakes) {}
  Readiness readiness() const override { return ready_.load() ? Readiness::Ready : Readiness::Pending; }
  void attach(std::shared_ptr<Waker> waker) override {
    std::lock_guard lock(mutex_);
    waker_ = waker;
  }

  template <class Io, class WaitType>
  void arm(Io& io, WaitType wait_read) {
    ready_.store(false);
    if (waiting_.exchange(true)) return;  // one wait at a time
    io.async_wait(wait_read, [self = shared_from_this()](std::error_code) {
      // Also on an error: the next read reports it.
      if (self->wakes_) self->wakes_->fetch_add(1, std::memory_order_relaxed);
      self->waiting_.store(false);
      self->ready_.store(true);
      std::shared_ptr<Waker> w;
      {
        std::lock_guard lock(self->mutex_);
        w = self->waker_.lock();
      }
      if (w) w->wake();
    });
  }
  void mark_ready() { ready_.store(true); }
  void mark_taken() { ready_.store(false); }
  bool waiting() const { return waiting_.load(); }

 private:
  std::atomic<std::uint64_t>* wakes_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> waiting_{false};
  std::mutex mutex_;
  std::weak_ptr<Waker> waker_;
};

// The burst's buffers and the headers recvmmsg fills, made once per task
// (on the heap: a coroutine frame is no place for 128 KiB). The reads go
// to the socket directly and never wait: Asio's own synchronous receive
// would wait for readability when the kernel drops a datagram after
// reporting it (a bad checksum). Each datagram comes with the kernel's
// arrival time (SO_TIMESTAMPNS), so one that lay in the socket until the
// mixer's pass keeps its own receipt time.
class BurstReader {
 public:
  BurstReader()
      : data_(kUdpReadBurst * kUdpReceiveBuffer), control_(kUdpReadBurst * kControlBytes), iov_(kUdpReadBurst), msgs_(kUdpReadBurst) {
    for (std::size_t i = 0; i < kUdpReadBurst; ++i) {
      iov_[i].iov_base = data_.data() + i * kUdpReceiveBuffer;
      iov_[i].iov_len = kUdpReceiveBuffer;
      msgs_[i].msg_hdr.msg_iov = &iov_[i];
      msgs_[i].msg_hdr.msg_iovlen = 1;
    }
  }
  BurstReader(const BurstReader&) = delete;
  BurstReader& operator=(const BurstReader&) = delete;

  // One call: the datagrams taken (0 when none waits), or -1 with `error`.
  int read(int fd, std::string& error) {
    for (;;) {
      for (std::size_t i = 0; i < kUdpReadBurst; ++i) {
        // The kernel shortens these to what it wrote.
        msgs_[i].msg_hdr.msg_control = control_.data() + i * kControlBytes;
        msgs_[i].msg_hdr.msg_controllen = kControlBytes;
        msgs_[i].msg_hdr.msg_flags = 0;
      }
      const int got = ::recvmmsg(fd, msgs_.data(), static_cast<unsigned>(kUdpReadBurst), MSG_DONTWAIT, nullptr);
      if (got >= 0) {
        ::clock_gettime(CLOCK_REALTIME, &read_at_);
        return got;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      error = std::error_code(errno, std::system_category()).message();
      return -1;
    }
  }
  // The i-th datagram of the last read (cut at kUdpReceiveBuffer bytes).
  std::span<const std::uint8_t> datagram(std::size_t i) const {
    return {data_.data() + i * kUdpReceiveBuffer, std::min<std::size_t>(msgs_[i].msg_len, kUdpReceiveBuffer)};
  }
  // How long the i-th datagram lay in the socket before the last read, in
  // whole ms; 0 without a kernel time, and for a time from the future or
  // more than a second back (the wall clock was set meanwhile).
  std::uint32_t waited_ms(std::size_t i) {
    msghdr& h = msgs_[i].msg_hdr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec at{};
      std::memcpy(&at, CMSG_DATA(c), sizeof at);
      const std::int64_t ns = (static_cast<std::int64_t>(read_at_.tv_sec) - at.tv_sec) * 1'000'000'000 + (read_at_.tv_nsec - at.tv_nsec);
      if (ns < 0 || ns > 1'000'000'000) return 0;
      return static_cast<std::uint32_t>(ns / 1'000'000);
    }
    return 0;
  }

 private:
  static constexpr std::size_t kControlBytes = CMSG_SPACE(sizeof(timespec));
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> control_;
  std::vector<iovec> iov_;
  std::vector<mmsghdr> msgs_;
  timespec read_at_{};
};

// The task's copy of the socket's descriptor, on the task's context. It is
// in the reactor only while the task waits for the socket: a registered
// socket wakes the reactor's thread for every datagram, waited for or not,
// so while reading goes by the drains it is out.
class ReadingCopy {
 public:
  ReadingCopy(asio::any_io_executor ex, int fd) : sock_(ex), fd_(fd) {}
  ReadingCopy(const ReadingCopy&) = delete;
  ReadingCopy& operator=(const ReadingCopy&) = delete;
  ~ReadingCopy() {
    if (in_) return;  // the socket object closes it
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  // False when the reactor would not take it (then nothing waits for it).
  bool enter() {
    if (in_ || fd_ < 0) return in_;
    std::error_code ec;
    sock_.assign(asio::ip::udp::v4(), fd_, ec);
    in_ = !ec;
    return in_;
  }
  // A wait pending on it ends (aborted).
  void leave() {
    if (!in_) return;
    std::error_code ec;
    sock_.release(ec);
    in_ = false;
  }
  UdpSocket& socket() { return sock_; }

 private:
  UdpSocket sock_;
  int fd_;
  bool in_ = false;
};

// Gives the drains back to the mixer when the task ends, also when its
// frame is destroyed unfinished (the runtime's end).
struct IntakeHold {
  std::shared_ptr<audio::MixerIntake> intake;
  ~IntakeHold() {
    if (intake) intake->release();
  }
};

}  // namespace

asio::awaitable<void> udp_receive_loop(Sender<ReceivedVoice> mixer_tx, Sender<ReceivedVideoFrame> video_tx,
                                       std::shared_ptr<UdpSocket> socket, Receiver<Bytes> relay, MediaKeyHandle keys,
                                       MediaRxEnv env, std::shared_ptr<audio::MixerIntake> intake,
                                       std::shared_ptr<UdpReceiveCounts> counts) {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<MonotonicClock> clock = env.mono;
  MediaReceiver rx(std::move(mixer_tx), std::move(video_tx), std::move(keys), std::move(env));
  auto burst = std::make_unique<BurstReader>();
  // Ours to close; the session closing its own leaves this one reading
  // until the relay channel ends the task.
  ReadingCopy reader(ex, ::dup(socket->native_handle()));
  {
    const int on = 1;
    // Without it every datagram counts as received at its read.
    (void)::setsockopt(reader.fd(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  }

  auto readable = std::make_shared<Readable>(counts ? &counts->socket_wakes : nullptr);
  auto rung = std::make_shared<Readable>(counts ? &counts->drain_wakes : nullptr);
  Select sel(ex, *clock);
  const std::size_t kSocket = sel.add(readable);
  const std::size_t kRelay = sel.add(relay);
  const std::size_t kEvents = sel.add(rung);
  // While reading waits for the drains: their silence past this ends the
  // wait (a device that stopped taking samples must not hold the voice).
  const std::size_t kNoDrains = sel.add_deadline();
  bool drains_come = false;
  // Waits for the socket; false when it cannot (then reading pauses as
  // after a failed read).
  const auto wait_for_socket = [&] {
    if (!reader.enter()) return false;
    readable->arm(reader.socket(), UdpSocket::wait_read);
    return true;
  };
  bool socket_waits = wait_for_socket();
  if (!socket_waits) readable->mark_ready();  // the first turn pauses

  // The mixer's pace, once this task holds it: the event descriptor (a
  // copy of the ring's, ours to close) rings at each drain. The task of the
  // previous login may hold it a moment longer (it ends at its next turn),
  // so a task that finds it taken tries again at each of its turns.
  IntakeHold hold;
  std::optional<asio::posix::stream_descriptor> events;
  const auto try_take = [&] {
    if (!intake || hold.intake || !intake->take()) return;
    const int copy = ::dup(intake->event_fd());
    if (copy < 0) {
      intake->release();
      return;
    }
    hold.intake = intake;
    events.emplace(ex, copy);
    rung->arm(*events, asio::posix::descriptor_base::wait_read);
  };
  try_take();

  // Reads once; false after a failed read (logged, and the pause taken by
  // the caller). `full`: the call filled every buffer.
  std::string error;
  const auto read_once = [&](bool& full) {
    full = false;
    const int got = burst->read(reader.fd(), error);
    if (got < 0) return false;
    if (got > 0 && counts) {
      counts->reads.fetch_add(1, std::memory_order_relaxed);
      counts->datagrams.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    }
    // In the order the kernel queued them, each opened and handed on
    // before the next.
    for (int i = 0; i < got; ++i) {
      const auto k = static_cast<std::size_t>(i);
      rx.handle_input(burst->datagram(k), burst->waited_ms(k));
    }
    full = got == static_cast<int>(kUdpReadBurst);
    return true;
  };
  // After a read that came back short: wait for the socket, unless the
  // mixer plays and the drains come (the next drain reads what lands).
  const auto after_short_read = [&] {
    const bool by_drains = hold.intake && drains_come && !intake->mixer_waits() && rx.reassemblers() == 0;
    if (by_drains) {
      reader.leave();
      readable->mark_taken();
      sel.set_deadline(kNoDrains, clock->now() + kDrainSilence);
      return true;
    }
    sel.set_deadline(kNoDrains, std::nullopt);
    // Whatever lands from now on ends the wait armed here: the reactor
    // looks again only once this thread is back in it (and a copy that
    // enters it with datagrams waiting is reported at once).
    return wait_for_socket();
  };
  for (;;) {
    const std::size_t k = co_await sel.next();
    try_take();
    bool ok = true;
    bool full = false;
    if (k == kRelay) {
      auto r = relay.try_recv();
      if (r.state == RecvState::Closed) co_return;
      if (r) rx.handle_input(*r.value);
      continue;
    } else if (k == kSocket) {
      ok = read_once(full);
    } else if (k == kEvents) {
      // A drain (or the mixer now wants each packet): all that came, then
      // the mixer's pass.
      intake->clear_event();
      drains_come = true;
      full = true;
      for (std::size_t n = 0; ok && full && n < kBurstsPerDrain; ++n) ok = read_once(full);
      intake->pass_on();
      rung->arm(*events, asio::posix::descriptor_base::wait_read);
    } else if (k == kNoDrains) {
      // No drain for a while: each datagram as it lands until one comes.
      drains_come = false;
      ok = read_once(full);
    } else {
      co_return;  // npos: the relay channel has gone from the set
    }
    if (ok && full) {
      sel.set_deadline(kNoDrains, std::nullopt);
      readable->mark_ready();  // more may wait; the next turn reads on
      continue;
    }
    if (ok) socket_waits = after_short_read();
    if (!ok || !socket_waits) {
      sel.set_deadline(kNoDrains, std::nullopt);
      if (!ok) rx.read_failed(error);
      co_await sleep_until(*clock, clock->now() + kReadErrorPause);
      socket_waits = wait_for_socket();
      if (!socket_waits) readable->mark_ready();  // try again after the next pause
    }
  }
}

}  // namespace net
