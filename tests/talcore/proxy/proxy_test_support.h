#pragma once
// Helpers for the local proxy's tests: a log sink, a loopback target server
// on its own thread, and blocking client sockets with bounded waits.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace proxy_test {

using namespace std::chrono_literals;

// The listener's thread is detached and keeps its copy of the log function
// after the test's handle is gone, so the lines live in a shared block that
// the function holds too.
class LogSink {
 public:
  std::function<void(std::string_view)> fn() {
    return [b = b_](std::string_view l) {
      std::lock_guard lock(b->m);
      b->lines.emplace_back(l);
      b->cv.notify_all();
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(b_->m);
    return b_->lines;
  }
  int count_containing(std::string_view part) {
    std::lock_guard lock(b_->m);
    int n = 0;
    for (const auto& l : b_->lines) n += l.find(part) != std::string::npos;
    return n;
  }
  // Waits (at most `limit`) for a line containing `part`.
  bool wait_for(std::string_view part, std::chrono::milliseconds limit = 3000ms) {
    std::unique_lock lock(b_->m);
    return b_->cv.wait_for(lock, limit, [&] {
      for (const auto& l : b_->lines)
        if (l.find(part) != std::string::npos) return true;
      return false;
    });
  }

 private:
  struct Block {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Block> b_ = std::make_shared<Block>();
};

// A connected client socket to 127.0.0.1:port; every read waits at most 5 s.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void send(std::string_view bytes) {
    std::size_t put = 0;
    while (put < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + put, bytes.size() - put, MSG_NOSIGNAL);
      if (n <= 0) return;
      put += static_cast<std::size_t>(n);
    }
  }
  void send(const std::vector<std::uint8_t>& b) { send(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())); }
  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }
  // Exactly n bytes, or fewer when the peer closed or 5 s passed.
  std::string read_n(std::size_t n) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
      ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
  // Everything until the peer closes; `closed` tells whether it did within 5 s.
  std::string read_all(bool* closed = nullptr) {
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got == 0) {
        if (closed) *closed = true;
        return out;
      }
      if (got < 0) {
        if (closed) *closed = (errno == ECONNRESET);
        return out;
      }
      out.append(buf, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Accepts connections on 127.0.0.1 one after another on its own thread. Each
// connection's bytes are recorded until the peer ends its side; in echo mode
// everything is sent back, and the server ends its side when the peer does.
// `greeting` is sent first on every connection.
class TargetServer {
 public:
  explicit TargetServer(bool echo, std::string greeting = {}, const char* ip = "127.0.0.1", std::uint16_t port = 0)
      : echo_(echo), greeting_(std::move(greeting)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~TargetServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> received() {
    std::lock_guard lock(m_);
    return received_;
  }
  // Waits until `n` connections have ended.
  bool wait_connections(std::size_t n, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return received_.size() >= n; });
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (!greeting_.empty()) ::send(c, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
      std::string got;
      char buf[8192];
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!stop_ && std::chrono::steady_clock::now() < deadline) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 50) <= 0) continue;
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        if (echo_) ::send(c, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      }
      ::shutdown(c, SHUT_WR);
      ::close(c);
      std::lock_guard lock(m_);
      received_.push_back(std::move(got));
      cv_.notify_all();
    }
  }

  bool echo_;
  std::string greeting_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> received_;
};

inline std::vector<std::string> thread_names_of_this_process() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(e.path() / "comm");
    std::string name;
    std::getline(in, name);
    out.push_back(name);
  }
  return out;
}

}  // namespace proxy_test
