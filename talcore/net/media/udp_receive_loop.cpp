#include "net/media/udp_receive_loop.h"

#include <sys/socket.h>

#include <array>
#include <asio/this_coro.hpp>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "net/base/runtime_names.h"
#include "runtime/select.h"

namespace net {

namespace {

// The socket as a select source. It is "ready" from the moment the reactor
// reports it readable until a non-blocking read finds nothing; then the
// task arms one more readiness wait. Reads stay with the task itself, so
// nothing is taken from the socket by a branch that loses the select.
class SocketReadable final : public SelectSource, public std::enable_shared_from_this<SocketReadable> {
 public:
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
  std::atomic<bool> ready_{false};
  std::atomic<bool> waiting_{false};
  std::mutex mutex_;
  std::weak_ptr<Waker> waker_;
};

enum class ReadResult : unsigned char { Datagram, Nothing, Failed };

// One non-blocking read. Asio's own synchronous receive would wait for
// readability when the kernel drops a datagram after reporting it (a bad
// checksum), so the read goes to the socket directly.
ReadResult read_datagram(UdpSocket& socket, std::array<std::uint8_t, kUdpReceiveBuffer>& buf, std::size_t& n, std::string& error) {
  for (;;) {
    const ssize_t got = ::recv(socket.native_handle(), buf.data(), buf.size(), MSG_DONTWAIT);
    if (got >= 0) {
      n = static_cast<std::size_t>(got);
      return ReadResult::Datagram;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::Nothing;
    error = std::error_code(errno, std::system_category()).message();
    return ReadResult::Failed;
  }
}

}  // namespace

asio::awaitable<void> udp_receive_loop(Sender<ReceivedVoice> mixer_tx, Sender<ReceivedVideoFrame> video_tx,
                                       std::shared_ptr<UdpSocket> socket, Receiver<Bytes> relay, MediaKeyHandle keys, MediaRxEnv env) {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<MonotonicClock> clock = env.mono;
  MediaReceiver rx(std::move(mixer_tx), std::move(video_tx), std::move(keys), std::move(env));
  // On the heap: a coroutine frame is no place for 8 KiB.
  auto buf = std::make_unique<std::array<std::uint8_t, kUdpReceiveBuffer>>();

  auto readable = std::make_shared<SocketReadable>();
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
      std::size_t n = 0;
      std::string error;
      switch (read_datagram(*socket, *buf, n, error)) {
        case ReadResult::Datagram:
          rx.handle_input(std::span<const std::uint8_t>(buf->data(), n));
          readable->mark_ready();  // more may be queued; the next read tells
          break;
        case ReadResult::Nothing:
          readable->arm(*socket);
          break;
        case ReadResult::Failed:
          rx.read_failed(error);
          co_await sleep_until(*clock, clock->now() + kReadErrorPause);
          readable->arm(*socket);
          break;
      }
    } else {
      co_return;  // npos: the relay channel has gone from the set
    }
  }
}

}  // namespace net
