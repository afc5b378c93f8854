#include "net/media/udp_receive_loop.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <span>
#include <system_error>
#include <vector>

#include "net/base/runtime_names.h"
#include "runtime/select.h"

namespace net {

namespace {

// The socket as a select source. It is "ready" from the moment the reactor
// reports it readable until a read comes back short; then the task arms
// one more readiness wait. Reads stay with the task itself, so nothing is
// taken from the socket by a branch that loses the select.
class SocketReadable final : public SelectSource, public std::enable_shared_from_this<SocketReadable> {
 public:
  explicit SocketReadable(std::shared_ptr<UdpReceiveCounts> counts) : counts_(std::move(counts)) {}
  Readiness readiness() const override { return ready_.load() ? Readiness::Ready : Readiness::Pending; }
  void attach(std::shared_ptr<Waker> waker) override {
    std::lock_guard lock(mutex_);
    waker_ = waker;
  }

  void arm(UdpSocket& socket) {
    ready_.store(false);
    if (waiting_.exchange(true)) return;  // one wait at a time
    socket.async_wait(UdpSocket::wait_read, [self = shared_from_this()](std::error_code) {
      // Also on an error: the next read reports it.
      if (self->counts_) self->counts_->socket_wakes.fetch_add(1, std::memory_order_relaxed);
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

 private:
  std::shared_ptr<UdpReceiveCounts> counts_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> waiting_{false};
  std::mutex mutex_;
  std::weak_ptr<Waker> waker_;
};

// The burst's buffers and the headers recvmmsg fills, made once per task
// (on the heap: a coroutine frame is no place for 128 KiB). The reads go
// to the socket directly and never wait: Asio's own synchronous receive
// would wait for readability when the kernel drops a datagram after
// reporting it (a bad checksum).
class BurstReader {
 public:
  BurstReader() : data_(kUdpReadBurst * kUdpReceiveBuffer), iov_(kUdpReadBurst), msgs_(kUdpReadBurst) {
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
      const int got = ::recvmmsg(fd, msgs_.data(), static_cast<unsigned>(kUdpReadBurst), MSG_DONTWAIT, nullptr);
      if (got >= 0) return got;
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

 private:
  std::vector<std::uint8_t> data_;
  std::vector<iovec> iov_;
  std::vector<mmsghdr> msgs_;
};

}  // namespace

asio::awaitable<void> udp_receive_loop(Sender<ReceivedVoice> mixer_tx, Sender<ReceivedVideoFrame> video_tx,
                                       std::shared_ptr<UdpSocket> socket, Receiver<Bytes> relay, MediaKeyHandle keys,
                                       MediaRxEnv env, std::shared_ptr<UdpReceiveCounts> counts) {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<MonotonicClock> clock = env.mono;
  MediaReceiver rx(std::move(mixer_tx), std::move(video_tx), std::move(keys), std::move(env));
  auto burst = std::make_unique<BurstReader>();

  auto readable = std::make_shared<SocketReadable>(counts);
  Select sel(ex, *clock);
  const std::size_t kSocket = sel.add(readable);
  const std::size_t kRelay = sel.add(relay);
  readable->arm(*socket);

  for (;;) {
    const std::size_t k = co_await sel.next();
    if (k == kRelay) {
      auto r = relay.try_recv();
      if (r.state == RecvState::Closed) co_return;
      if (r) rx.handle_input(*r.value);
    } else if (k == kSocket) {
      std::string error;
      const int got = burst->read(socket->native_handle(), error);
      if (got > 0) {
        if (counts) {
          counts->reads.fetch_add(1, std::memory_order_relaxed);
          counts->datagrams.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
        }
        // In the order the kernel queued them, each opened and handed on
        // before the next.
        for (int i = 0; i < got; ++i) rx.handle_input(burst->datagram(static_cast<std::size_t>(i)));
      }
      if (got == static_cast<int>(kUdpReadBurst)) {
        readable->mark_ready();  // more may wait; the next turn reads on
      } else if (got >= 0) {
        // Short: the queue was empty when the call returned, and whatever
        // lands from now on ends the wait armed here.
        readable->arm(*socket);
      } else {
        rx.read_failed(error);
        co_await sleep_until(*clock, clock->now() + kReadErrorPause);
        readable->arm(*socket);
      }
    } else {
      co_return;  // npos: the relay channel has gone from the set
    }
  }
}

}  // namespace net
