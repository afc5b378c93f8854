#pragma once
// The client side of an end-to-end session test: the net thread's parts
// with a sender for every input channel, services that keep the session's
// log lines, and the session run on a test's io_context. A test derives
// from SessionClient to add what it watches (the install hook, the UDP
// receive hook) and sets those hooks in its own constructor.

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "eventually.h"
#include "net/session/session.h"

namespace e2e {

// Runs an io_context on its own thread until stopped or destroyed.
struct IoThread {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::thread thread{[this] { io.run(); }};
  ~IoThread() { stop(); }
  void stop() {
    guard.reset();
    io.stop();
    if (thread.joinable()) thread.join();
  }
};

struct SessionClient {
  net::NetThreadParts parts;
  net::NetServices services;
  net::Sender<net::NetCommand> cmd_tx;
  net::Sender<net::Bytes> voice_tx, sound_tx;
  net::Sender<std::uint8_t> speaking_tx;
  net::Sender<net::EncodedVideoFrame> video_tx;
  net::SessionOptions options;
  std::optional<net::SessionArgs> args;
  std::mutex mutex;  // guards what the session thread writes here and in a derived client
  std::vector<std::string> log;
  std::optional<net::SessionEnd> end;

  // No UDP receive task unless a derived client sets one.
  explicit SessionClient(asio::io_context& io, state::VoicePrefs prefs = {}) {
    parts.state = state::make_shared_state();
    auto [c_tx, c_rx] = net::make_unbounded_channel<net::NetCommand>();
    cmd_tx = std::move(c_tx);
    parts.commands = std::move(c_rx);
    auto [v_tx, v_rx] = net::make_unbounded_channel<net::Bytes>();
    voice_tx = std::move(v_tx);
    parts.voice_frames = std::move(v_rx);
    auto [s_tx, s_rx] = net::make_unbounded_channel<net::Bytes>();
    sound_tx = std::move(s_tx);
    parts.shared_sound = std::move(s_rx);
    auto [k_tx, k_rx] = net::make_unbounded_channel<std::uint8_t>();
    speaking_tx = std::move(k_tx);
    parts.speaking = std::move(k_rx);
    auto [d_tx, d_rx] = net::make_unbounded_channel<net::EncodedVideoFrame>();
    video_tx = std::move(d_tx);
    parts.video = std::move(d_rx);
    parts.voice_prefs = std::make_shared<state::SharedVoicePrefs>(std::move(prefs));
    parts.ptt_key_held = std::make_shared<std::atomic<bool>>(false);
    parts.speaking_resend = std::make_shared<std::atomic<bool>>(false);
    services.workers = io.get_executor();
    services.log = [this](std::string_view l) {
      std::lock_guard g(mutex);
      log.emplace_back(l);
    };
    options.take_recent = [] { return std::vector<std::string>{}; };
    options.hooks.start_udp_receive = [](net::UdpReceiveArgs) -> net::UdpTaskAbort { return [] {}; };
  }
  SessionClient(const SessionClient&) = delete;
  SessionClient& operator=(const SessionClient&) = delete;

  void start(asio::io_context& io, const std::string& address, std::string nick) {
    args.emplace(net::SessionArgs{address, std::move(nick), std::nullopt, parts, services});
    asio::co_spawn(io, net::run_session(*args, options), [this](std::exception_ptr e, net::SessionEnd r) {
      if (e) std::rethrow_exception(e);
      std::lock_guard g(mutex);
      end = std::move(r);
    });
  }

  template <class F>
  auto with_state(F&& f) {
    return parts.state->read([&](const state::State& st) { return f(st); });
  }

  // Polls `cond` under the client's mutex every 10 ms for up to `limit`.
  template <class F>
  tal_test::Waited wait_locked(F&& cond, std::chrono::milliseconds limit) {
    return poll(
        [&] {
          std::lock_guard g(mutex);
          return static_cast<bool>(cond());
        },
        limit);
  }

  // Asks the session to end and waits up to 5 s until it has.
  void stop() {
    cmd_tx.send(net::cmd::Disconnect{});
    wait_locked([&] { return end.has_value(); }, std::chrono::seconds(5));
  }

 protected:
  // Looks at `ok` every 10 ms for up to `limit` (tests/support/eventually.h).
  template <class F>
  static tal_test::Waited poll(F&& ok, std::chrono::milliseconds limit) {
    return tal_test::eventually(std::forward<F>(ok), limit, std::chrono::milliseconds(10));
  }
};

}  // namespace e2e
