#pragma once
// The UDP receive task on a real io_context in its own thread, with
// captured log lines, for the loopback tests.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <functional>
#include <future>
#include <thread>

#include "media_test_env.h"
#include "net/base/runtime.h"
#include "net/media/udp_receive_loop.h"

namespace net::test {

using namespace std::chrono_literals;

// A worker thread running one io_context while the test lives; the task
// is spawned onto it and reports its end through `ended`. After start(),
// the socket is touched only through on_loop().
struct LoopRig {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
  std::shared_ptr<UdpSocket> socket = std::make_shared<UdpSocket>(io);
  MediaKeyHandle keys = std::make_shared<MediaKeyState>();
  std::shared_ptr<CapturedLines> lines = std::make_shared<CapturedLines>();
  runtime::Receiver<ReceivedVoice> mixer_rx;
  Sender<Bytes> relay_tx;
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<UdpReceiveCounts> counts = std::make_shared<UdpReceiveCounts>();
  // Set before start() to give the task the mixer's pace.
  std::shared_ptr<audio::MixerIntake> intake;

  MediaRxEnv env() {
    MediaRxEnv e = MediaRxEnv::system();
    e.log = [l = lines](std::string_view s) {
      std::lock_guard lock(l->mutex);
      l->log.emplace_back(s);
    };
    e.push_recent = [](std::string) {};
    return e;
  }

  void start() {
    auto [mtx, mrx] = runtime::make_unbounded_channel<ReceivedVoice>();
    mixer_rx = std::move(mrx);
    auto [rtx, rrx] = make_unbounded_channel<Bytes>();
    relay_tx = std::move(rtx);
    auto [vtx, vrx] = make_channel<ReceivedVideoFrame>(64);
    video_rx = std::move(vrx);
    spawn_detached(io.get_executor(), run(std::move(mtx), std::move(vtx), socket, std::move(rrx), keys, env(), ended, intake, counts));
    thread = std::thread([this] { io.run(); });
  }
  ~LoopRig() {
    release();
    relay_tx.reset();
    work.reset();
    io.stop();
    if (thread.joinable()) thread.join();
  }

  static asio::awaitable<void> run(runtime::Sender<ReceivedVoice> m, Sender<ReceivedVideoFrame> v, std::shared_ptr<UdpSocket> s,
                                   Receiver<Bytes> relay, MediaKeyHandle k, MediaRxEnv e, std::shared_ptr<std::atomic<bool>> ended,
                                   std::shared_ptr<audio::MixerIntake> intake, std::shared_ptr<UdpReceiveCounts> counts) {
    co_await udp_receive_loop(std::move(m), std::move(v), std::move(s), std::move(relay), std::move(k), std::move(e),
                              std::move(intake), std::move(counts));
    ended->store(true);
  }

  // Holds the loop thread until release() (or the rig's end): what comes
  // meanwhile waits in the socket, as a burst does while the task is busy.
  void hold() {
    std::promise<void> holding;
    asio::post(io, [&holding, go = released.get_future().share()] {
      holding.set_value();
      go.wait();
    });
    holding.get_future().wait();
    held = true;
  }
  void release() {
    if (!held) return;
    held = false;
    released.set_value();
  }
  std::promise<void> released;
  bool held = false;

  // Runs `fn` on the loop thread and waits for it. Once the task runs, the
  // socket belongs to that thread: an Asio socket takes no calls from two
  // threads at once, so the test connects and sends on it from there.
  void on_loop(const std::function<void()>& fn) {
    std::promise<void> done;
    asio::post(io, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

  std::optional<ReceivedVoice> next_voice(std::chrono::milliseconds limit = 5s) {
    return mixer_rx.recv_for(limit).value;
  }
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }

  Receiver<ReceivedVideoFrame> video_rx;
};

}  // namespace net::test
