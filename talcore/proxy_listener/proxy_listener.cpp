// The listener's lifecycle: start on the caller's thread, then the thread
// "vx-proxy-listener" with its accept loop and status task.

#include "proxy_listener/proxy_listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "runtime/thread_name.h"
#include "clientlog/client_log.h"
#include "messages/proxy_addr.h"
#include "proxy_listener/listener_internal.h"
#include "proxy_listener/pac_script.h"
#include "proxy_listener/proxy_texts.h"
#include "runtime/use_tuple.h"

namespace proxy_listener {
namespace {

using runtime::use_tuple;

std::string errno_text(int e) { return std::system_category().message(e); }

// A listening TCP socket on 127.0.0.1:port, or errno.
tl::expected<int, int> bind_loopback(std::uint16_t port) {
  // SOCK_CLOEXEC keeps programs started by this process from inheriting the listening socket and
  // holding the port after the listener is gone.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return tl::unexpected(errno);
  // Lets a new listener take the port of one whose connections still sit in
  // TIME_WAIT; a port with a live listener stays refused on Linux.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return tl::unexpected(e);
  }
  return fd;
}

// Asks the system for the real port, which is the only way to learn it after binding to port 0.
// The conversion from network byte order is done here.
tl::expected<std::uint16_t, int> bound_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return tl::unexpected(errno);
  return ntohs(a.sin_port);
}

ListenerError system_error(int e) { return ListenerError{ListenerError::Code::System, errno_text(e)}; }

// One counter for the whole process, so two listeners never get the same generation, even when one
// replaces the other on the same port.
std::atomic<std::uint64_t> g_generation{0};

}  // namespace

// ------------------------------------------------------------------ shared pieces

void ListenerLife::mark_ended() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  cv_.notify_all();
}

bool ListenerLife::wait_ended(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate makes the order irrelevant: a call after mark_ended returns true at once, and a
  // spurious wake-up goes back to waiting. False means the limit passed first.
  return cv_.wait_for(lock, limit, [this] { return ended_; });
}

void ProxyListenerShared::log(std::string_view line) const {
  if (options.log) {
    options.log(line);
  } else {
    clientlog::append_line(line);
  }
}

void RuntimeGate::open(asio::io_context* ctx) {
  std::lock_guard lock(mutex_);
  ctx_ = ctx;
}

void RuntimeGate::close() {
  std::lock_guard lock(mutex_);
  ctx_ = nullptr;
}

void RuntimeGate::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  // The lock is held across the post, so close() cannot return while another thread is still using
  // the context, and the context may be destroyed right after it. asio::post only queues fn and
  // never runs it here, so fn may itself use the gate. With no context fn is dropped without
  // notice.
  if (ctx_) asio::post(*ctx_, std::move(fn));
}

// Members are initialised in declaration order: stop_ and stats_ copy from the parameter before
// shared_ moves it away, and port_ then reads the member. Reordering the declarations would break
// this.
ProxyListenerHandle::ProxyListenerHandle(std::shared_ptr<ProxyListenerShared> shared)
    : stop_(shared->stop), stats_(shared->stats), shared_(std::move(shared)), port_(shared_->port) {}

ProxyListenerHandle& ProxyListenerHandle::operator=(ProxyListenerHandle&& other) noexcept {
  if (this != &other) {
    // The listener held so far must be told to stop before its pointers are overwritten; a
    // defaulted assignment would only drop the shares and leave that thread running.
    release();
    stop_ = std::move(other.stop_);
    stats_ = std::move(other.stats_);
    shared_ = std::move(other.shared_);
    port_ = other.port_;
  }
  return *this;
}

ProxyListenerHandle::~ProxyListenerHandle() { release(); }

void ProxyListenerHandle::release() {
  // Null after a move or an earlier release, in which case there is nothing to stop. The flag is
  // only set here, without waiting for the thread; a caller that wants to wait must take life()
  // beforehand.
  if (stop_) stop_->store(true);
  stop_.reset();
  stats_.reset();
  shared_.reset();
}

std::uint64_t next_generation() { return g_generation.fetch_add(1) + 1; }

UpstreamProxy current_upstream(ProxyListenerShared& shared) {
  // std::mutex does not poison: a holder that failed took the process down.
  std::lock_guard lock(shared.upstream_mutex);
  return shared.upstream;
}

std::string describe_upstream(const UpstreamProxy& up) {
  const bool http = up.kind == UpstreamProxy::Kind::HttpConnect;
  if (!up.login.empty())
    return fmt::format(fmt::runtime(http ? texts::kUpstreamHttpWithLogin : texts::kUpstreamWithLogin), up.host,
                       up.port, up.login);
  return fmt::format(fmt::runtime(http ? texts::kUpstreamHttpNoLogin : texts::kUpstreamNoLogin), up.host, up.port);
}

std::string pac_script(ProxyListenerShared& shared) {
  std::vector<std::string> domains;
  {
    // The list is copied so that the lock is not held while the script is formatted.
    std::lock_guard lock(shared.domains_mutex);
    domains = shared.domains;
  }
  return pac_script(shared.port, shared.generation.load(), domains, service_own_domains());
}

// ------------------------------------------------------------------ start

tl::expected<ProxyListenerHandle, ListenerError> start(UpstreamProxy upstream, std::uint16_t preferred_port,
                                                       std::vector<std::string> domains, ListenerOptions options) {
  // Checked before any socket exists, so a refusal has nothing to clean up.
  if (auto ok = messages::validate_proxy_addr(upstream.host); !ok)
    return tl::unexpected(ListenerError{ListenerError::Code::InvalidInput, std::string(ok.error().text)});

  int fd = -1;
  if (preferred_port != 0) {
    // Three tries have two pauses between them, so the calling thread blocks for about 300 ms at
    // worst. The errors are discarded because a system-picked port follows.
    for (int attempt = 0; attempt < kBindTries && fd < 0; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(kBindRetryPause);
      if (auto got = bind_loopback(preferred_port)) fd = *got;
    }
  }
  // Kept for later, since the logger is reached through the shared state, which does not exist
  // yet.
  std::optional<std::string> busy_line;
  if (fd < 0) {
    // Reached when no port was preferred or when all tries failed. Only a failure here is final.
    auto got = bind_loopback(0);
    if (!got) return tl::unexpected(system_error(got.error()));
    fd = *got;
    if (preferred_port != 0) {
      auto port = bound_port(fd);
      if (!port) {
        ::close(fd);
        return tl::unexpected(system_error(port.error()));
      }
      busy_line = fmt::format(fmt::runtime(texts::kPortBusy), preferred_port, *port);
    }
  }
  auto port = bound_port(fd);
  if (!port) {
    ::close(fd);
    return tl::unexpected(system_error(port.error()));
  }
  // O_NONBLOCK is added to the flags already set instead of replacing them.
  if (int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) {
    int e = errno;
    ::close(fd);
    return tl::unexpected(system_error(e));
  }

  // Every field is filled in before the thread starts, which is why the thread can read port,
  // options and gate without a lock.
  auto shared = std::make_shared<ProxyListenerShared>();
  shared->generation = next_generation();
  shared->upstream = std::move(upstream);
  shared->domains = normalize_domains(domains);
  shared->port = *port;
  shared->options = std::move(options);
  shared->gate = std::make_shared<RuntimeGate>();
  if (busy_line) shared->log(*busy_line);

  try {
    // Nobody joins this thread; ListenerLife is the way to learn of its end. From here on the
    // thread owns fd, and only if it could not be created does closing stay with this function.
    std::thread(thread_main, fd, shared).detach();
  } catch (const std::system_error& e) {
    ::close(fd);
    return tl::unexpected(ListenerError{ListenerError::Code::System, e.what()});
  }
  shared->log(fmt::format(fmt::runtime(texts::kStarted), shared->port, shared->generation.load(),
                          describe_upstream(current_upstream(*shared))));
  return ProxyListenerHandle(std::move(shared));
}

// ------------------------------------------------------------------ re-targeting

bool switch_upstream(const ProxyListenerHandle& handle, UpstreamProxy upstream) {
  ProxyListenerShared& s = *handle.shared();
  if (auto ok = messages::validate_proxy_addr(upstream.host); !ok) {
    s.log(fmt::format(fmt::runtime(texts::kSwitchRefused), ok.error().text));
    return false;
  }
  {
    // Compare, log and replace happen under one lock, so the logged pair is the one really
    // exchanged. The log callback therefore runs with upstream_mutex held and must not call
    // current_upstream, which would lock it again.
    std::lock_guard lock(s.upstream_mutex);
    if (s.upstream == upstream) return false;
    s.log(fmt::format(fmt::runtime(texts::kSwitched), describe_upstream(s.upstream), describe_upstream(upstream),
                      s.port));
    s.upstream = std::move(upstream);
  }
  // Raised only after the new upstream is stored, so whoever reacts to it and asks for the current
  // upstream gets the new one. An identical upstream returned earlier and leaves the epoch alone.
  s.upstream_epoch.raise();
  return true;
}

bool update_domains(const ProxyListenerHandle& handle, std::vector<std::string> domains) {
  ProxyListenerShared& s = *handle.shared();
  // The comparison below is between normalised lists, so "*.Example.com" in place of "example.com"
  // is no change. Order and duplicates do count.
  std::vector<std::string> normal = normalize_domains(domains);
  {
    std::lock_guard lock(s.domains_mutex);
    if (s.domains == normal) return false;
    s.domains = std::move(normal);
  }
  // Comes from the shared counter, so a listener's value can jump by more than one when others
  // have drawn from it.
  s.generation = next_generation();
  return true;
}

// ------------------------------------------------------------------ the thread

void thread_main(int listen_fd, std::shared_ptr<ProxyListenerShared> shared) {
  runtime::set_thread_name(kThreadName);  // the OS keeps "vx-proxy-listen"
  // Held separately because the thread gives up shared before it reports its end.
  std::shared_ptr<ListenerLife> life = shared->life;
  {
    std::unique_ptr<asio::io_context> ctx;
    try {
      ctx = std::make_unique<asio::io_context>(1);
    } catch (const std::exception& e) {
      shared->log(fmt::format(fmt::runtime(texts::kRuntimeFailed), e.what()));
      ::close(listen_fd);
      shared.reset();
      life->mark_ended();
      return;
    }
    shared->gate->open(ctx.get());
    // The completion handler runs when the accept loop ends, by return or by exception. Without
    // the stop, run() would go on for as long as the status task or a connection had work.
    asio::co_spawn(*ctx, accept_loop(listen_fd, shared), [&ctx](std::exception_ptr) { ctx->stop(); });
    ctx->run();
    // No more posts from other threads, then drop every task still on the
    // runtime (connection handlers, relays, the status task), which closes
    // their sockets.
    shared->gate->close();
    // Only this thread's own share; the tasks left on the runtime hold theirs until the context is
    // destroyed on the next line.
    shared.reset();
    ctx.reset();
  }
  // Must stay last: a successful wait_ended then means that the runtime and the sockets it owned
  // are gone.
  life->mark_ended();
}

asio::awaitable<void> accept_loop(int listen_fd, std::shared_ptr<ProxyListenerShared> shared) {
  auto ex = co_await asio::this_coro::executor;
  auto acceptor = std::make_shared<tcp::acceptor>(ex);
  std::error_code ec;
  // On success the acceptor owns the descriptor and closes it when destroyed. On failure it is
  // still ours to close.
  acceptor->assign(tcp::v4(), listen_fd, ec);
  if (ec) {
    shared->log(fmt::format(fmt::runtime(texts::kRegisterFailed), ec.message()));
    ::close(listen_fd);
    co_return;
  }
  // Detached, since it needs no result; it is dropped with the runtime if it has not ended by
  // then.
  asio::co_spawn(ex, status_task(shared), asio::detached);

  // The stop flag is looked at every 300 ms; a set flag cancels the pending
  // accept. Accepting is never cancelled otherwise, so no connection that
  // the system has accepted is lost to a timer that fired at the same time.
  asio::co_spawn(
      ex,
      [acceptor, stop = shared->stop]() -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor);
        while (!stop->load()) {
          t.expires_after(kLoopTurn);
          co_await t.async_wait(use_tuple);
        }
        std::error_code ignored;
        // The pending accept completes with operation_aborted, which sends the loop below back to
        // its check of the stop flag.
        acceptor->cancel(ignored);
      },
      asio::detached);

  asio::steady_timer pause(ex);
  for (;;) {
    if (shared->stop->load()) {
      shared->log(texts::kStopped);
      co_return;
    }
    auto [aec, sock] = co_await acceptor->async_accept(use_tuple);
    // The flag may have been set during the wait. A connection accepted meanwhile is closed as
    // sock goes out of scope, and the top of the loop then logs the stop and returns.
    if (shared->stop->load()) continue;
    if (aec == asio::error::operation_aborted) continue;
    if (aec) {
      if (shared->stats->log_allowed()) shared->log(fmt::format(fmt::runtime(texts::kAcceptFailed), aec.message()));
      // A lasting error, such as running out of descriptors, would make accept fail at once each
      // time; the pause keeps the loop from spinning.
      pause.expires_after(kLoopTurn);
      co_await pause.async_wait(use_tuple);
      continue;
    }
    // Spawned and not awaited, so a slow client does not hold up the next accept.
    asio::co_spawn(ex, connection_task(std::move(sock), shared), asio::detached);
  }
}

asio::awaitable<void> status_task(std::shared_ptr<ProxyListenerShared> shared) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  // This first snapshot is the starting point that the reporter is given before its first tick, 30
  // seconds later.
  StatusReporter reporter(shared->stats->snapshot());
  for (;;) {
    t.expires_after(kStatusPeriod);
    co_await t.async_wait(use_tuple);
    // Seen only when the timer fires, but this does not delay a shutdown: the end of the accept
    // loop stops the runtime, and this task is destroyed with it.
    if (shared->stop->load()) co_return;
    // Built anew each period, so a switched upstream shows in the next line.
    const std::string listener =
        fmt::format(fmt::runtime(texts::kListenerText), shared->port, describe_upstream(current_upstream(*shared)));
    if (auto line = reporter.tick(shared->stats->snapshot(), listener)) shared->log(*line);
  }
}

}  // namespace proxy_listener
